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

struct ConfigRecord {
    QByteArray comment;      // comment lines directly before this line, each with '\n'
    char commentChar = ' ';  // always a blank
    QByteArray section;      // empty before the first section line
    QByteArray key;          // trimmed; empty for a section line and a bare value
    QByteArray value;        // trimmed; empty for a section line
};

using ConfigPair = QPair<QByteArray, QByteArray>;
// Section name -> (key, value) pairs in file order, non-empty values only.
using ConfigSections = QHash<QByteArray, QList<ConfigPair>>;

// Parses file contents already in memory; the file-based reader calls it.
// False when a section line lacks its closing bracket (records then hold what
// was parsed before it).
bool parseConfigRecords(const QByteArray &contents, QList<ConfigRecord> &records);

// False when the file cannot be opened (records untouched) or is malformed.
bool readConfigRecords(const QByteArray &path, QList<ConfigRecord> &records);
ConfigSections readConfigSections(const QByteArray &path);
QList<ConfigRecord> configEntries(const QByteArray &key, const QByteArray &section,
                                  const QByteArray &path);
QList<ConfigRecord> configSectionEntries(const QByteArray &section, const QByteArray &path,
                                         bool &sectionSeen);
QByteArray configFirstValue(const QByteArray &key, const QByteArray &section,
                            const QByteArray &path);
// A null byte string when neither the section (also as "[section]") nor the key exists.
QByteArray configValue(const QByteArray &key, const QByteArray &section, const QByteArray &path);
QList<QByteArray> readTargetNames(const QByteArray &path);

// Sections that carry other data than a target's program.
bool isReservedSectionName(const QByteArray &name);
