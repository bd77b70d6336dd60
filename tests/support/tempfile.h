// Writes byte contents to a file in a private temporary folder for a test.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class TempFiles {
public:
    // Path (as bytes) of a new file holding exactly contents.
    QByteArray write(const QByteArray &name, const QByteArray &contents)
    {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        return QFile::encodeName(path);
    }
    QByteArray missing(const QByteArray &name) const
    {
        return QFile::encodeName(dir_.filePath(QString::fromLatin1(name)));
    }
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};
