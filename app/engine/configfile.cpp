/*
 * Loads the configuration file into memory, parses it into records in file order and answers
 * lookups from them. Lookups that take a path go through readConfigRecords, which calls
 * readConfigFile and then parseConfigRecords. They drop the error text and answer a file that
 * cannot be read or parsed as if it held no entries. readConfigSections also drops empty values
 * and the order of the sections, so lookups built on it can differ from those that walk the
 * records.
 */
#include "configfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// strerror answers in the encoding of the locale and may reuse its buffer, so the text is decoded
// and copied at once.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The number, from 1, of the line that holds the byte at offset.
int lineNumber(const QByteArray &contents, int offset)
{
    return static_cast<int>(std::count(contents.begin(), contents.begin() + offset, '\n')) + 1;
}

static_assert(kMaxConfigFileSize == 4 << 20 && kMaxConfigLine == 64 << 10, "the refusals below name the limits");

} // namespace

// The path goes to the file system unchanged. Opening does not wait: a FIFO
// or a device is refused once it is open, before anything is read from it.
bool readConfigFile(const QByteArray &path, QByteArray &contents, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    // open() stops at the first NUL byte, so a path containing one would name a different file.
    if (path.isEmpty() || path.contains('\0')) {
        why = QStringLiteral("no valid path");
        return false;
    }
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = systemError(errno);
        return false;
    }
    struct stat st {};
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced in between.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = systemError(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = systemError(EISDIR);
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("not a regular file");
        ok = false;
    } else if (st.st_size > kMaxConfigFileSize) {
        why = QStringLiteral("larger than 4 MiB");
        ok = false;
    }
    QByteArray data;
    if (ok) {
        // The file may grow while it is read: one byte more than the limit tells.
        data.resize(static_cast<int>(std::min<qint64>(st.st_size, kMaxConfigFileSize) + 1));
        // A 100-byte file gets a buffer of 101 bytes: one read delivers 100, the next returns 0
        // and ends the loop. A buffer that fills up therefore means the file has grown.
        qint64 got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
            // A signal arrived before any byte was read; the same read is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = systemError(errno);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += n;
            if (got > kMaxConfigFileSize) {
                why = QStringLiteral("larger than 4 MiB");
                ok = false;
                break;
            }
            // got is at most the limit here, so the new size is always larger than got and the
            // loop can go on. The cap of limit + 1 still lets one byte too many be noticed.
            if (got == data.size())
                data.resize(static_cast<int>(std::min<qint64>(got * 2, kMaxConfigFileSize + 1)));
        }
        data.truncate(static_cast<int>(got));
    }
    ::close(fd);
    if (ok)
        contents = data;
    return ok;
}

namespace {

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
        // Unsigned values make bytes above 127 sort after the ASCII letters; a signed char would
        // put them first.
        unsigned char x = static_cast<unsigned char>(a.at(i));
        unsigned char y = static_cast<unsigned char>(b.at(i));
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace

// The comparison is exact, case included, so "Kreditor" does not count as reserved.
bool isReservedSectionName(const QByteArray &name)
{
    static const char *const reserved[] = {"KREDITOR", "KREDITOR_MAC", "EIGENEKREDI", "SPRACHE",
                                           "KEYBOARD", "SERIAL_PORT",  "FUNCTIONS",   "VERSION"};
    return std::any_of(std::begin(reserved), std::end(reserved), [&](const char *r) { return name == r; });
}

bool parseConfigRecords(const QByteArray &contents, QList<ConfigRecord> &records, QString *error)
{
    records.clear();
    // A text file holds no NUL byte; names and texts cut at one would be misread.
    if (const int nul = contents.indexOf('\0'); nul >= 0) {
        if (error)
            *error = QStringLiteral("line %1 holds a NUL byte").arg(lineNumber(contents, nul));
        return false;
    }
    QByteArray pendingComment;
    QByteArray section;
    int start = 0;
    // The <= lets a last line without a newline through and ends the loop, since start then
    // becomes size + 1. After a final newline it yields one empty line, which is skipped.
    while (start <= contents.size()) {
        int end = contents.indexOf('\n', start);
        if (end < 0)
            end = contents.size();
        // The limit applies to the raw line, before blanks and a carriage return are trimmed off.
        if (end - start > kMaxConfigLine) {
            if (error)
                *error = QStringLiteral("line %1 is longer than 64 KiB").arg(lineNumber(contents, start));
            return false;
        }
        const QByteArray line = contents.mid(start, end - start).trimmed();
        start = end + 1;
        // A blank line does not clear the pending comment, which waits for the next section or
        // entry line.
        if (line.isEmpty())
            continue;

        if (line.startsWith('#') || line.startsWith(';')) {
            // A commented-out entry or section line vanishes entirely.
            if (!line.contains('[') && !line.contains('=')) {
                pendingComment += line;
                pendingComment += '\n';
            }
            continue;
        }

        ConfigRecord rec;
        rec.comment = pendingComment;
        if (line.startsWith('[')) {
            // The last bracket counts, so "[[X]]" gives the name "[X]". configValue and
            // readTargetNames both deal with such names.
            const int close = line.lastIndexOf(']');
            if (close < 0)
                return false;
            section = line.mid(1, close - 1);
            rec.section = section;
        } else {
            rec.section = section;
            const int p = line.indexOf('=');
            // Only the first equals sign is examined. One that follows a colon does not separate,
            // so String:="abc" stays whole as a bare value, while Key=String:="abc" splits after
            // Key.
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

bool readConfigRecords(const QByteArray &path, QList<ConfigRecord> &records, QString *error)
{
    QByteArray contents;
    if (!readConfigFile(path, contents, error))
        return false;
    return parseConfigRecords(contents, records, error);
}

// Sections of the same name are merged, and a section without any non-empty value does not appear
// at all.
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

// Entries with an empty value are included. An empty key matches bare values and also the section
// line itself.
QList<ConfigRecord> configEntries(const QByteArray &key, const QByteArray &section, const QByteArray &path)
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

QList<ConfigRecord> configSectionEntries(const QByteArray &section, const QByteArray &path, bool &sectionSeen)
{
    // Reset before reading, so a failed read does not leave the caller's old value standing.
    sectionSeen = false;
    QList<ConfigRecord> records;
    if (!readConfigRecords(path, records))
        return {};
    return sectionEntries(records, section, sectionSeen);
}

QList<ConfigRecord> sectionEntries(const QList<ConfigRecord> &records, const QByteArray &section, bool &sectionSeen)
{
    sectionSeen = false;
    QList<ConfigRecord> found;
    for (const ConfigRecord &r : records) {
        if (r.section != section)
            continue;
        // Both the section line and an entry such as "key=" have an empty value. Either marks the
        // section as seen and neither is returned.
        if (r.value.isEmpty())
            sectionSeen = true;
        else
            found.append(r);
    }
    return found;
}

// Takes the first match even if its value is empty. With "k=" followed by "k=5" this gives an
// empty text, whereas configValue gives "5".
QByteArray configFirstValue(const QByteArray &key, const QByteArray &section, const QByteArray &path)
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

QList<QByteArray> readTargetNames(const QByteArray &path)
{
    const ConfigSections sections = readConfigSections(path);
    QList<QByteArray> names;
    const auto kreditor = sections.constFind("KREDITOR");
    // A KREDITOR section with at least one value decides the list alone; section names serve only
    // when there is none. From it come bare lines and the values of keys starting with Kred in any
    // case, without the undefined placeholder.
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
    // The hash yields section names in no fixed order, so sorting is what makes the list steady.
    // Names that differ only in case compare equal and keep the order they arrived in; duplicates
    // remain.
    std::stable_sort(names.begin(), names.end(), lessNoCase);
    return names;
}
