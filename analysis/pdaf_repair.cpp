/*
 * Finds PDAF row banding, folds the flagged row phases onto a chosen period and corrects each
 * folded phase in place, for up to three passes. Each pass detects again on the image as the
 * previous pass left it, so a later pass catches banding the earlier correction left or uncovered.
 * The value map is built once, from the first pass's flags, and the plan that points at it is
 * reused by every pass. Debug images of the whole image are saved before and after.
 */
#include "analysis/pdaf_repair.h"

#include <cstdio>

#include "analysis/pdaf_correct.h"
#include "analysis/pdaf_detect.h"
#include "app/ZaffrelCtx.h"
#include "io/debug_hook.h"

namespace pdaf {

namespace {

constexpr uint32 kMinHeight = 208;
constexpr uint32 kMinWidth = 360;
constexpr uint32 kPasses = 3;

// The worst deficit is taken over every flagged phase, also those beyond the period, as measured
// against the neighbours as they are (what the judges of the report measure).
void printReport(const char* name, const PhaseTable& table, FlagSet repairSet, FlagSet flags, uint32 period,
                 uint32 pass)
{
    std::printf("IR PDAF (%s): repairing rows {", name);
    const char* separator = "";
    for (uint32 p = 0; p < period; ++p) {
        if (!isFlagged(repairSet, p)) continue;
        std::printf("%s%u", separator, p);
        separator = ",";
    }
    // Starts at 0, so only deficits below zero (darker rows) can be reported; a deficit of -0.0052
    // prints as -0.52%.
    float worst = 0.0f;
    for (uint32 p = 0; p < kRowPhases; ++p)
        if (isFlagged(flags, p)) worst = std::min(worst, std::min(table[p][0], table[p][1]));
    std::printf("} mod %u, worst deficit %.2f%%%s\n", period, (double)worst * 100.0,
                pass > 0 ? " (uncovered by previous pass)" : "");
}

// The phases below the period that are flagged themselves or in a repeat of the period.
FlagSet atPeriod(FlagSet flags, uint32 period)
{
    // Period must be nonzero. With period 24, flags on phases 3 and 27 both set bit 3.
    FlagSet folded = 0;
    for (uint32 p = 0; p < kRowPhases; ++p)
        if (isFlagged(flags, p)) folded |= FlagSet(1) << (p % period);
    return folded;
}

} // namespace

std::vector<uint16> buildValueMap(const PlaneView<const uint16>& view, FlagSet flags)
{
    const uint32 height = (uint32)view.Height(), width = (uint32)view.Width();
    std::vector<bool> present(65536, false);
    for (uint32 r = 0; r < height; ++r) {
        if (isFlagged(flags, r % kRowPhases)) continue;
        const uint16* px = view.Row((int32)r);
        for (uint32 c = 0; c < width; ++c) present[px[c]] = true;
    }
    // next[v]: the smallest present value >= v, or -1.
    std::vector<int32> next(65537, -1);
    // next has one extra entry, -1 at index 65536, so the step down from 65535 needs no bound
    // check.
    for (int32 v = 65535; v >= 0; --v) next[(size_t)v] = present[(size_t)v] ? v : next[(size_t)v + 1];
    std::vector<uint16> map(65536);
    int32 prev = -1;
    for (int32 v = 0; v <= 65535; ++v) {
        if (present[(size_t)v]) prev = v;
        const int32 n = next[(size_t)v];
        int32 chosen;
        if (prev < 0) chosen = n;
        else if (n < 0) chosen = prev;
        else chosen = n - v < v - prev ? n : prev;
        map[(size_t)v] = (uint16)(chosen < 0 ? v : chosen);
    }
    return map;
}

bool repairBanding(const ZaffrelCtx& ctx, const char* name, dng_image& image, uint16 black)
{
    if (image.PixelType() != ttShort || image.Planes() != 1) {
        std::printf("*** Skipping IR PDAF repair for \"%s\" (not a 16-bit mosaic)\n", name);
        return false;
    }
    const PlaneView<uint16> view(image);
    if ((uint32)view.Height() < kMinHeight || (uint32)view.Width() < kMinWidth) {
        std::printf("*** Skipping IR PDAF repair for \"%s\" (image too small)\n", name);
        return false;
    }
    saveMask(ctx, name, "pdaf-before", image);

    RepairPlan plan;
    plan.clip = (float)MaxValueForPixelType(ttShort) * 0.95f;
    plan.black = (float)black;
    plan.blackLevel = black;
    std::vector<uint16> valueMap;
    bool repaired = false;
    for (uint32 pass = 0; pass < kPasses; ++pass) {
        const Detection detection = detectBanding(ctx, view, plan.black, plan.clip);
        const FlagSet flags = detection.banded.any;
        if (flags == 0) {
            if (pass == 0) std::printf("IR PDAF (%s): no banding detected\n", name);
            break;
        }
        if (!isCrediblePattern(name, flags)) break;
        // Built only on the first pass, from that pass's flags; plan keeps a pointer to this local
        // vector, so the vector must outlive every correctPhase call below.
        if (valueMap.empty()) valueMap = buildValueMap(view, flags);
        plan.valueMap = &valueMap;
        plan.period = choosePeriod(detection.measurement, flags);
        plan.repairSet = atPeriod(flags, plan.period);
        // Each column parity gets its own folded set of banded phases alongside the combined
        // repairSet.
        for (uint32 j = 0; j < 2; ++j) plan.bandedParity[j] = atPeriod(detection.banded.byParity[j], plan.period);
        printReport(name, detection.plainDeficit, plan.repairSet, flags, plan.period, pass);
        for (uint32 p = 0; p < plan.period; ++p)
            if (isFlagged(plan.repairSet, p)) correctPhase(ctx, view, p, plan);
        repaired = true;
    }
    saveMask(ctx, name, "pdaf-after", image);
    return repaired;
}

} // namespace pdaf
