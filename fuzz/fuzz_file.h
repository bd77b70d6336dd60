// A temporary file that fuzz targets rewrite with each input, for the readers
// that take a path.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

// The path of the file now holding contents; empty when it cannot be written.
inline QByteArray writeFuzzFile(const QByteArray &contents)
{
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return QByteArray();
    file.resize(0);
    file.seek(0);
    file.write(contents);
    file.flush();
    return QFile::encodeName(file.fileName());
}
