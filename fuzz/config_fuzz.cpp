// Configuration reader over arbitrary bytes: parsing, grouping and the target list.
#include "configfile.h"

#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray contents(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<ConfigRecord> records;
    const bool ok = parseConfigRecords(contents, records);
    for (const ConfigRecord &r : records) {
        if (r.commentChar != ' ' || r.key != r.key.trimmed() || r.value != r.value.trimmed())
            __builtin_trap();
    }

    // The file-based lookups over the same bytes.
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(contents);
    file.flush();
    const QByteArray path = QFile::encodeName(file.fileName());
    const ConfigSections sections = readConfigSections(path);
    if (!ok && !sections.isEmpty())
        __builtin_trap();
    for (const QByteArray &name : readTargetNames(path)) {
        bool seen = false;
        configSectionEntries(name, path, seen);
    }
    configValue("AktCfgVersion", "VERSION", path);
    return 0;
}
