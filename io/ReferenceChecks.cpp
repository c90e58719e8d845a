#include "io/ReferenceChecks.h"

#include "app/ZaffrelCtx.h"
#include "sdk/dng/gain_table_map.h"
#include "sdk/dng/opcode_list.h"
#include "sdk/tiff/tags.h"

namespace {

void dropMalformedOpcodeLists(dng_negative& reference, const std::string& name, ReferenceLeftOut& leftOut)
{
    for (uint32 k = 0; k < 3; ++k) {
        std::vector<uint8>& list = reference.fOpcodeList[k];
        if (list.empty() || OpcodeListIsWellFormed(list.data(), list.size())) continue;
        list.clear();
        (k < 2 ? leftOut.mosaicListWarnings : leftOut.otherWarnings)
            .push_back("*** Opcode list " + std::to_string(k + 1) + " of \"" + name +
                       "\" is malformed; left out of the output\n");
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
