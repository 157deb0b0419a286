/*
 * Lets a QDataStream fill a file through the safe save: an unbuffered Qt device passes every byte
 * to the save's writer, and commit() decides whether the new file replaces the target.
 */
#include "base/save_device.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

namespace zk {

namespace {

// A write-only device that hands everything to the safe save's writer, which
// keeps the first failure for commit() to report.
class save_device : public QIODevice {
public:
    explicit save_device(c_write_stream& out) : m_out(out) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        for (qint64 done = 0; done < len;) {
            // The writer takes uint32_t counts, so a large block goes in pieces of at most 2^30
            // bytes; every byte is reported as taken, because write failures surface only at
            // commit().
            const auto n = uint32_t(std::min<qint64>(len - done, qint64(1) << 30));
            m_out.write(data + done, n);
            done += n;
        }
        return len;
    }

private:
    c_write_stream& m_out;
};

} // namespace

bool save_data_stream(const QString& path, const std::function<void(QDataStream&)>& write, QString& why, unsigned perms,
                      c_write_stream_temp::backup b)
{
    std::string reason;
    auto save = c_write_stream_temp::open(QFile::encodeName(path).toStdString(), perms, b, reason);
    if (!save) {
        why = QString::fromLocal8Bit(reason);
        return false;
    }
    {
        // The block ends the device and the data stream before commit(), which deletes the writer
        // the device refers to.
        save_device device(*save->stream());
        QDataStream out(&device);
        write(out);
    }
    if (save->commit())
        return true;
    why = QString::fromLocal8Bit(save->error());
    return false;
}

} // namespace zk
