// Reader of the configuration file: sections of key=value lines that name the
// payment-software targets and hold their keystroke programs.
//
// Stateless: every lookup opens and parses the whole file, so an edited file is
// seen by the next lookup. Sections, keys and values are byte strings; callers
// read them as Latin-1 text.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

struct ConfigRecord {
    QByteArray comment;     // comment lines directly before this line, each with '\n'
    char commentChar = ' '; // always a blank
    QByteArray section;     // empty before the first section line
    QByteArray key;         // trimmed; empty for a section line and a bare value
    QByteArray value;       // trimmed; empty for a section line
};

using ConfigPair = QPair<QByteArray, QByteArray>;
// Section name -> (key, value) pairs in file order, non-empty values only.
using ConfigSections = QHash<QByteArray, QList<ConfigPair>>;

// The file is outside input: only a regular file of at most this many bytes
// is read, and none of its lines may be longer than kMaxConfigLine bytes.
constexpr qint64 kMaxConfigFileSize = 4 << 20;
constexpr int kMaxConfigLine = 64 << 10;

// Reads the whole file when it is a regular file within the size limit. On
// failure contents stay untouched and error (when given) says why, e.g.
// "Is a directory" or "larger than 4194304 bytes".
bool readConfigFile(const QByteArray &path, QByteArray &contents, QString *error = nullptr);

// Parses file contents already in memory; the file-based reader calls it.
// False when a section line lacks its closing bracket, or (with error set)
// when a line is longer than kMaxConfigLine or the contents hold a NUL byte;
// records then hold what was parsed before.
bool parseConfigRecords(const QByteArray &contents, QList<ConfigRecord> &records, QString *error = nullptr);

// False when the file cannot be read (records untouched; error says why) or
// is malformed.
bool readConfigRecords(const QByteArray &path, QList<ConfigRecord> &records, QString *error = nullptr);
ConfigSections readConfigSections(const QByteArray &path);
QList<ConfigRecord> configEntries(const QByteArray &key, const QByteArray &section, const QByteArray &path);
QList<ConfigRecord> configSectionEntries(const QByteArray &section, const QByteArray &path, bool &sectionSeen);
// The same over records already read.
QList<ConfigRecord> sectionEntries(const QList<ConfigRecord> &records, const QByteArray &section, bool &sectionSeen);
QByteArray configFirstValue(const QByteArray &key, const QByteArray &section, const QByteArray &path);
// A null byte string when neither the section (also as "[section]") nor the key exists.
QByteArray configValue(const QByteArray &key, const QByteArray &section, const QByteArray &path);
QList<QByteArray> readTargetNames(const QByteArray &path);

// Sections that carry other data than a target's program.
bool isReservedSectionName(const QByteArray &name);
