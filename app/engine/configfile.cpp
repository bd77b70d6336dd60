/*
 * Reads the configuration file into a flat list of records and answers lookups on it. Each lookup
 * reads and parses the file anew, so nothing is cached and edits take effect on the next call.
 * Some lookups work on the record list, which keeps headers, comments and empty values; others use
 * the grouped sections, which drop records without a value. That difference decides what a caller
 * sees for an empty entry. A file that cannot be read or parsed gives an empty result there, just
 * like a missing entry.
 */
#include "configfile.h"

#include <algorithm>
#include <cstdio>

namespace {

// Reads the whole file as bytes. The path goes to the file system unchanged.
bool readWholeFile(const QByteArray &path, QByteArray &contents)
{
    // fopen stops at the first zero byte, so a path containing one would open a different, shorter
    // name.
    if (path.isEmpty() || path.contains('\0'))
        return false;
    std::FILE *f = std::fopen(path.constData(), "rb");
    if (!f)
        return false;
    QByteArray data;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, static_cast<int>(n));
        // A short read means the end or an error, and ferror tells them apart. The caller's
        // contents are replaced only after a complete read.
        if (n < sizeof buf) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (ok)
        contents = data;
    return ok;
}

bool startsWithNoCase(const QByteArray &text, const char *prefix)
{
    const int n = static_cast<int>(qstrlen(prefix));
    if (text.size() < n)
        return false;
    for (int i = 0; i < n; ++i) {
        char a = text.at(i);
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Byte comparison with ASCII letters folded to lower case.
bool lessNoCase(const QByteArray &a, const QByteArray &b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 128 up sort after the ASCII letters instead of before them.
        unsigned char x = static_cast<unsigned char>(a.at(i));
        unsigned char y = static_cast<unsigned char>(b.at(i));
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return x < y;
    }
    // When one name is the start of the other, the shorter comes first.
    return a.size() < b.size();
}

} // namespace

// The comparison is exact, so a name in other case is not reserved.
bool isReservedSectionName(const QByteArray &name)
{
    static const char *const reserved[] = {"KREDITOR", "KREDITOR_MAC", "EIGENEKREDI", "SPRACHE",
                                           "KEYBOARD", "SERIAL_PORT",  "FUNCTIONS",   "VERSION"};
    return std::any_of(std::begin(reserved), std::end(reserved),
                       [&](const char *r) { return name == r; });
}

// Splits the contents into lines and adds one record for each header or entry, giving it the
// section in force. Returns false at a header without ']', with the records read up to there still
// in the list.
bool parseConfigRecords(const QByteArray &contents, QList<ConfigRecord> &records)
{
    records.clear();
    QByteArray pendingComment;
    QByteArray section;
    int start = 0;
    // The bound includes the size so that a last line without a newline is read; the step past end
    // then finishes the loop.
    while (start <= contents.size()) {
        int end = contents.indexOf('\n', start);
        if (end < 0)
            end = contents.size();
        // Trimming also removes the carriage return of Windows line ends.
        const QByteArray line = contents.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty())
            continue;

        if (line.startsWith('#') || line.startsWith(';')) {
            // A commented-out entry or section line vanishes entirely.
            if (!line.contains('[') && !line.contains('=')) {
                // Comment lines collect across blank lines until the next record takes them all.
                pendingComment += line;
                pendingComment += '\n';
            }
            continue;
        }

        ConfigRecord rec;
        rec.comment = pendingComment;
        if (line.startsWith('[')) {
            const int close = line.lastIndexOf(']');
            if (close < 0)
                return false;
            // Cuts at the last ']', so [[ABC]] gives the section name [ABC], the form
            // configValue() falls back on. Text after that bracket is ignored.
            section = line.mid(1, close - 1);
            // A header record has neither key nor value, which is how the functions below tell it
            // from a filled entry.
            rec.section = section;
        } else {
            rec.section = section;
            const int p = line.indexOf('=');
            // A first '=' preceded by ':' does not separate a key, so String:="x" stays whole as a
            // value. The test for position 0 prevents a look before the start of the line.
            if (p >= 0 && (p == 0 || line.at(p - 1) != ':')) {
                rec.key = line.left(p).trimmed();
                rec.value = line.mid(p + 1).trimmed();
            } else {
                rec.value = line;
            }
        }
        records.append(rec);
        pendingComment.clear();
    }
    return true;
}

bool readConfigRecords(const QByteArray &path, QList<ConfigRecord> &records)
{
    QByteArray contents;
    if (!readWholeFile(path, contents))
        return false;
    return parseConfigRecords(contents, records);
}

// A section name that occurs twice is merged into one list, and a section without any filled entry
// does not appear.
ConfigSections readConfigSections(const QByteArray &path)
{
    ConfigSections sections;
    QList<ConfigRecord> records;
    if (!readConfigRecords(path, records))
        return sections;
    for (const ConfigRecord &r : records) {
        if (!r.value.isEmpty())
            sections[r.section].append(ConfigPair(r.key, r.value));
    }
    return sections;
}

QList<ConfigRecord> configEntries(const QByteArray &key, const QByteArray &section,
                                  const QByteArray &path)
{
    QList<ConfigRecord> found;
    QList<ConfigRecord> records;
    if (!readConfigRecords(path, records))
        return found;
    for (const ConfigRecord &r : records) {
        if (r.section == section && r.key == key)
            found.append(r);
    }
    return found;
}

QList<ConfigRecord> configSectionEntries(const QByteArray &section, const QByteArray &path,
                                         bool &sectionSeen)
{
    sectionSeen = false;
    QList<ConfigRecord> found;
    QList<ConfigRecord> records;
    if (!readConfigRecords(path, records))
        return found;
    for (const ConfigRecord &r : records) {
        if (r.section != section)
            continue;
        // True for the header, but also for an entry such as Key= with nothing after the sign;
        // neither is returned.
        if (r.value.isEmpty())
            sectionSeen = true;
        else
            found.append(r);
    }
    return found;
}

// Takes the first matching entry even if it is empty. With A= followed by A=5 this gives an empty
// text, while configValue() gives 5.
QByteArray configFirstValue(const QByteArray &key, const QByteArray &section,
                            const QByteArray &path)
{
    const QList<ConfigRecord> entries = configEntries(key, section, path);
    return entries.isEmpty() ? QByteArray("") : entries.first().value;
}

QByteArray configValue(const QByteArray &key, const QByteArray &section, const QByteArray &path)
{
    const ConfigSections sections = readConfigSections(path);
    auto it = sections.constFind(section);
    if (it == sections.constEnd())
        it = sections.constFind('[' + section + ']');
    if (it == sections.constEnd())
        return QByteArray();
    for (const ConfigPair &pair : *it) {
        if (pair.first == key)
            return pair.second;
    }
    return QByteArray();
}

// Names come from the KREDITOR section if it has filled entries: values without a key, and values
// whose key starts with Kred in any case unless they are the undefined mark. Otherwise the names
// of the filled sections are used, without the reserved and bracketed ones.
QList<QByteArray> readTargetNames(const QByteArray &path)
{
    const ConfigSections sections = readConfigSections(path);
    QList<QByteArray> names;
    const auto kreditor = sections.constFind("KREDITOR");
    if (kreditor != sections.constEnd()) {
        for (const ConfigPair &pair : *kreditor) {
            if (pair.first.isEmpty())
                names.append(pair.second);
            else if (startsWithNoCase(pair.first, "Kred") && pair.second != "<nicht definiert>")
                names.append(pair.second);
        }
    } else {
        for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
            if (!it.key().startsWith('[') && !isReservedSectionName(it.key()))
                names.append(it.key());
        }
    }
    // Stable, so names that differ only in case keep the order in which they were collected;
    // duplicates stay.
    std::stable_sort(names.begin(), names.end(), lessNoCase);
    return names;
}
