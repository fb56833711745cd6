#include "rotatinglogfile.h"

RotatingLogFile::RotatingLogFile(const QString &path, qint64 maxBytes, int keep)
    : m_file(path)
    , m_maxBytes(maxBytes)
    , m_keep(keep)
{
}

bool RotatingLogFile::open()
{
    if (m_file.isOpen())
        return true;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    m_size = m_file.size();
    return true;
}

bool RotatingLogFile::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!open())
        return false;
    // A line longer than the limit still goes in whole, into a file of its own.
    if (m_size > 0 && m_size + bytes.size() > m_maxBytes) {
        rotate();
        if (!open())
            return false;
    }
    const qint64 written = m_file.write(bytes);
    if (written > 0)
        m_size += written;
    return written == bytes.size() && m_file.flush();
}

void RotatingLogFile::rotate()
{
    m_file.close();
    const QString path = m_file.fileName();
    const auto numbered = [&path](int n) { return path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(numbered(m_keep));
    for (int n = m_keep - 1; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    if (m_keep > 0)
        QFile::rename(path, numbered(1));
    else
        QFile::remove(path);
}
