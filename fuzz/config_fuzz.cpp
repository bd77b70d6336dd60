// Configuration reader over arbitrary bytes: parsing, grouping and the target list.
#include "configfile.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The length is passed explicitly, so zero bytes inside the input reach the parser.
    const QByteArray contents(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<ConfigRecord> records;
    const bool ok = parseConfigRecords(contents, records);
    for (const ConfigRecord &r : records) {
        // A record must come out with a blank comment character and with key and value already
        // trimmed.
        if (r.commentChar != ' ' || r.key != r.key.trimmed() || r.value != r.value.trimmed())
            __builtin_trap();
    }

    // The file-based lookups over the same bytes.
    const QByteArray path = writeFuzzFile(contents);
    if (path.isEmpty())
        return 0;
    const ConfigSections sections = readConfigSections(path);
    // One direction only: bytes the parser refuses must give no sections, while accepted bytes may
    // also give none.
    if (!ok && !sections.isEmpty())
        __builtin_trap();
    // Looks up every listed name, including names without a section; the results are ignored, as
    // only a crash counts.
    for (const QByteArray &name : readTargetNames(path)) {
        bool seen = false;
        configSectionEntries(name, path, seen);
    }
    configValue("AktCfgVersion", "VERSION", path);
    return 0;
}
