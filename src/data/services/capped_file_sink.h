#pragma once

// Where guardedGet writes an answer that goes to a file: it stops the answer as soon as the bytes
// pass the cap (or a write fails), so nothing past the cap is read.

#include <QByteArray>
#include <QIODevice>

namespace morvex {

class CappedFileSink {
public:
    CappedFileSink(QIODevice &file, qint64 maxBytes) : file_(&file), maxBytes_(maxBytes) { }

    // For guardedGet (through std::ref): false stops the answer.
    bool operator()(const QByteArray &chunk)
    {
        written_ += chunk.size();
        if (written_ > maxBytes_) {
            tooLarge_ = true;
            return false;
        }
        if (file_->write(chunk) != chunk.size()) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }

    bool tooLarge() const { return tooLarge_; }
    bool writeFailed() const { return writeFailed_; }

private:
    QIODevice *file_;
    qint64 maxBytes_;
    qint64 written_ = 0;
    bool tooLarge_ = false;
    bool writeFailed_ = false;
};

} // namespace morvex
