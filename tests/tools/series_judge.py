"""Measures raw mosaics that LibRaw's unprocessed_raw wrote as 16-bit TIFFs.

stats TIFF TOP LEFT BOTTOM RIGHT ROW COL     mean, standard deviation, count, min, max of the
                                             samples at (ROW, COL) of each 2 x 2 cell in the box
diff TIFF1 TIFF2 TOP LEFT BOTTOM RIGHT ROW COL
                                             standard deviation of the difference / sqrt(2)
shift TIFF1 TIFF2 BLACK                      content shift (x, y) of TIFF2 against TIFF1, pixels

Three-plane linear DNGs (a merged pixel-shift sequence), decoded by dcraw -4 -D:
truth DNG TRUTH BORDER SCALE OFFSET NR NG NB
                                             per plane: the mean and standard deviation of the
                                             residual against the truth (make_series' truth.f32)
                                             in units of the noise that NR, NG, NB merged samples
                                             of variance SCALE * x + OFFSET leave, BORDER pixels
                                             off every edge
border DNG TRUTH BAND SCALE OFFSET NR NG NB
                                             per plane: the mean and the largest magnitude of
                                             that residual in the BAND outermost rows and columns
plane DNG TOP LEFT BOTTOM RIGHT PLANE        mean and standard deviation of one plane in the box,
                                             in units of white minus black
box DNG TRUTH TOP LEFT BOTTOM RIGHT SCALE OFFSET NR NG NB
                                             per plane: the mean and standard deviation of that
                                             residual inside the box (merged pixels)
grating IMAGE TOP LEFT BOTTOM RIGHT STEP [WIDTH]
                                             strongest period along x in the box (in sensor pixels,
                                             STEP merged pixels a sensor pixel) and its modulation
                                             (amplitude over mean); IMAGE a DNG, or truth.f32 WIDTH
                                             pixels wide

Without arguments, reads one such request per line from standard input and answers each on
its own line, so that a test pays for starting Python once.
"""
import io
import subprocess
import sys

import numpy as np
import tifffile


def cell(a, top, left, bottom, right, row, col):
    box = a[top:bottom, left:right].astype(np.float64)
    return box[(row - top) % 2::2, (col - left) % 2::2]


def green(path, black):
    a = tifffile.imread(path).astype(np.float64) - black
    return 0.5 * (a[0::2, 1::2] + a[1::2, 0::2])


def upsampled_peak(cross, centre, step=0.02, reach=1.5):
    """Correlation around centre on a fine grid, by a direct DFT of the cross-power spectrum."""
    ny, nx = cross.shape
    fy = np.fft.fftfreq(ny)
    fx = np.fft.fftfreq(nx)
    oy = centre[0] + np.arange(-reach, reach + step / 2, step)
    ox = centre[1] + np.arange(-reach, reach + step / 2, step)
    ey = np.exp(2j * np.pi * np.outer(oy, fy))
    ex = np.exp(2j * np.pi * np.outer(fx, ox))
    c = np.real(ey @ cross @ ex)
    i, j = np.unravel_index(np.argmax(c), c.shape)
    return oy[i], ox[j]


def shift(p1, p2, black):
    a, b = green(p1, black), green(p2, black)
    win = np.outer(np.hanning(a.shape[0]), np.hanning(a.shape[1]))
    fa = np.fft.fft2((a - a.mean()) * win)
    fb = np.fft.fft2((b - b.mean()) * win)
    # Plain cross-correlation, low-passed: the finest bars alias and noise rules the highest frequencies.
    fy, fx = np.fft.fftfreq(a.shape[0]), np.fft.fftfreq(a.shape[1])
    cross = fb * np.conj(fa) * np.exp(-(fy[:, None] ** 2 + fx[None, :] ** 2) / (2 * 0.1**2))
    corr = np.real(np.fft.ifft2(cross))
    i, j = np.unravel_index(np.argmax(corr), corr.shape)
    if i > a.shape[0] // 2:
        i -= a.shape[0]
    if j > a.shape[1] // 2:
        j -= a.shape[1]
    dy, dx = upsampled_peak(cross, (float(i), float(j)))
    return 2 * dx, 2 * dy  # half-resolution green to full pixels


def linear_dng(path):
    """Samples in units of white minus black, from dcraw's document-mode decoding."""
    t = tifffile.TiffFile(path)
    pages = [t.pages[0]] + list(t.pages[0].pages)
    raw = [p for p in pages if p.subfiletype == 0][0]

    def level(code):
        tag = raw.tags[code]
        v = np.asarray(tag.value, np.float64)
        return v[0::2] / v[1::2] if tag.dtype in (5, 10) else v

    black, white = level(50714), level(50717)
    out = subprocess.run(["dcraw", "-4", "-D", "-T", "-c", path], capture_output=True, check=True).stdout
    a = tifffile.imread(io.BytesIO(out)).astype(np.float64)
    return (a - black) / (white - black)


def truth_image(path, shape):
    return np.fromfile(path, "<f4").reshape(shape).astype(np.float64)


def truth(dng, truth_path, border, scale, offset, counts):
    a = linear_dng(dng)
    t = truth_image(truth_path, a.shape)
    b = slice(border, -border)
    z = (a - t)[b, b] / np.sqrt((scale * np.clip(t, 0, None) + offset)[b, b] / np.asarray(counts))
    return " ".join(f"{z[..., k].mean():.4f} {z[..., k].std():.4f}" for k in range(3))


def border(dng, truth_path, band, scale, offset, counts):
    a = linear_dng(dng)
    t = truth_image(truth_path, a.shape)
    edge = np.zeros(a.shape[:2], bool)
    edge[:band, :] = edge[-band:, :] = edge[:, :band] = edge[:, -band:] = True
    z = (a - t)[edge] / np.sqrt((scale * np.clip(t, 0, None) + offset)[edge] / np.asarray(counts))
    return " ".join(f"{z[:, k].mean():.4f} {np.abs(z[:, k]).max():.4f}" for k in range(3))


def box(dng, truth_path, top, left, bottom, right, scale, offset, counts):
    a = linear_dng(dng)
    t = truth_image(truth_path, a.shape)
    rows, cols = slice(top, bottom), slice(left, right)
    z = (a - t)[rows, cols] / np.sqrt((scale * np.clip(t, 0, None) + offset)[rows, cols] / np.asarray(counts))
    return " ".join(f"{z[..., k].mean():.4f} {z[..., k].std():.4f}" for k in range(3))


def grating(path, top, left, bottom, right, step, width=0):
    a = truth_image(path, (-1, width, 3)) if path.endswith(".f32") else linear_dng(path)
    rows = a[top:bottom, left:right].mean(axis=2)
    level = rows.mean()
    n = rows.shape[1]
    win = np.hanning(n)
    pad = 16 * n
    spectrum = np.abs(np.fft.rfft((rows - rows.mean(axis=1, keepdims=True)) * win, pad, axis=1)).mean(axis=0)
    freq = np.fft.rfftfreq(pad)
    low = freq > 1.5 / n  # past the window's own leakage
    k = np.argmax(np.where(low, spectrum, 0))
    amplitude = 2 * spectrum[k] / win.sum()
    return f"{1 / (freq[k] * step):.4f} {amplitude / level:.4f}"


def answer(args):
    mode = args[0]
    if mode == "stats":
        v = cell(tifffile.imread(args[1]), *map(int, args[2:8]))
        return f"{v.mean():.4f} {v.std(ddof=1):.4f} {v.size} {v.min():.0f} {v.max():.0f}"
    if mode == "diff":
        a = cell(tifffile.imread(args[1]), *map(int, args[3:9]))
        b = cell(tifffile.imread(args[2]), *map(int, args[3:9]))
        return f"{(a - b).std(ddof=1) / np.sqrt(2):.4f}"
    if mode == "shift":
        dx, dy = shift(args[1], args[2], float(args[3]))
        return f"{dx:.3f} {dy:.3f}"
    if mode == "truth":
        return truth(args[1], args[2], int(args[3]), float(args[4]), float(args[5]), [float(v) for v in args[6:9]])
    if mode == "border":
        return border(args[1], args[2], int(args[3]), float(args[4]), float(args[5]), [float(v) for v in args[6:9]])
    if mode == "box":
        return box(args[1], args[2], *map(int, args[3:7]), float(args[7]), float(args[8]),
                   [float(v) for v in args[9:12]])
    if mode == "plane":
        top, left, bottom, right, plane = map(int, args[2:7])
        v = linear_dng(args[1])[top:bottom, left:right, plane]
        return f"{v.mean():.6f} {v.std(ddof=1):.6f}"
    if mode == "grating":
        return grating(args[1], *map(int, args[2:8]))
    raise SystemExit("unknown mode " + mode)


if len(sys.argv) > 1:
    print(answer(sys.argv[1:]))
else:
    for line in sys.stdin:
        if line.strip():
            print(answer(line.split()), flush=True)
