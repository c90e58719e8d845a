#include "io/ReferenceChecks.h"

#include "app/ZaffrelCtx.h"
#include "sdk/dng/gain_table_map.h"
#include "sdk/dng/opcode_list.h"
#include "sdk/tiff/tags.h"

namespace {

// A list past the bounds of its work is left out as a malformed one is: a raw developer would
// spend minutes to hours on each opening of the output.
void dropMalformedOpcodeLists(dng_negative& reference, const std::string& name, ReferenceLeftOut& leftOut)
{
    const dng_image* image = reference.Stage2Image() ? reference.Stage2Image() : reference.Stage3Image();
    for (uint32 k = 0; k < 3; ++k) {
        std::vector<uint8>& list = reference.fOpcodeList[k];
        if (list.empty()) continue;
        std::string why = "is malformed";
        if (OpcodeListIsWellFormed(list.data(), list.size())) {
            if (!image) continue;
            // Lists 1 and 2 address the stored image, list 3 the demosaiced one.
            const uint32 planes = k < 2 ? image->Planes() : reference.ColorChannels();
            const dng_opcode_list_work work =
                OpcodeListWork(list.data(), list.size(), image->Height(), image->Width(), planes);
            if (OpcodeListWorkIsBounded(work)) continue;
            why = "asks for more work than any camera's (" + DescribeOpcodeListWork(work) + ")";
        }
        list.clear();
        (k < 2 ? leftOut.mosaicListWarnings : leftOut.otherWarnings)
            .push_back("*** Opcode list " + std::to_string(k + 1) + " of \"" + name + "\" " + why +
                       "; left out of the output\n");
    }
}

// A reader would index a malformed map's gains past their end.
void dropMalformedGainTableMaps(dng_negative& reference, const std::string& name, ReferenceLeftOut& leftOut)
{
    for (auto it = reference.fRawIFDTags.begin(); it != reference.fRawIFDTags.end();) {
        std::string why;
        if (it->tag != tiff_tag::ProfileGainTableMap || GainTableMapIsWellFormed(it->bytes.data(), it->bytes.size(), &why)) {
            ++it;
            continue;
        }
        it = reference.fRawIFDTags.erase(it);
        leftOut.otherWarnings.push_back("*** The profile gain table map of \"" + name + "\" is malformed (" + why +
                                        "); left out of the output\n");
    }
}

} // namespace

ReferenceLeftOut dropMalformedPassThroughs(const ZaffrelCtx& settings, dng_negative& reference, const char* name)
{
    ReferenceLeftOut leftOut;
    leftOut.heldMosaicLists = !reference.fOpcodeList[0].empty() || !reference.fOpcodeList[1].empty();
    if (!settings.clearOpcodes) dropMalformedOpcodeLists(reference, name, leftOut);
    dropMalformedGainTableMaps(reference, name, leftOut);
    return leftOut;
}
