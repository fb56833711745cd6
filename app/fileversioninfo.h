#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// The version resource of a program file, read with the version-resource calls
// (fileversion.h). Move-only: it owns the block it read.
class FileVersionInfo
{
public:
    // Reads the version resource of fileName, of the running program when the name is empty.
    // On failure nothing stays loaded.
    bool load(const QString &fileName = QString());

    // The file version of the fixed info: dotted "3.12.4" for 3.1.2.4, the product's way of
    // writing minor and patch together; else "3,1,2,4". Empty when nothing is loaded or the
    // block has no fixed info. The same in every locale.
    QString fileVersion(bool dotted) const;

    // The first translation: language in the high 16 bits, code page in the low 16.
    // 0 when nothing is loaded.
    quint32 translation() const { return m_translation; }

private:
    void clear();

    std::unique_ptr<char[]> m_data;
    quint32 m_translation = 0;
};
