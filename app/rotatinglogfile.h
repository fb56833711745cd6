#pragma once

#include <QFile>
#include <QString>

// A log file that never grows past a limit: before a line would take it there, the file
// becomes NAME.1 (NAME.1 becomes NAME.2, and so on; the oldest beyond `keep` goes) and a new
// one begins. Every line is flushed, so a crash loses none. Not thread safe.
class RotatingLogFile
{
public:
    static constexpr qint64 kDefaultMaxBytes = 5 * 1024 * 1024;
    static constexpr int kDefaultKeep = 3;

    explicit RotatingLogFile(const QString &path, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);

    // Appends the line and a newline; false (see errorString) when the file cannot be written.
    bool write(const QString &line);
    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_file.errorString(); }

private:
    bool open();
    void rotate();

    QFile m_file;
    // Kept here: asking the file system for the size before every line cost more than the write.
    qint64 m_size = 0;
    const qint64 m_maxBytes;
    const int m_keep;
};
