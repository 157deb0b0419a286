// Fuzz target: any bytes, cut into lines, played as paint log lines on a small
// picture. The first byte picks the layer preset; lines starting with "~" are
// played with the skip flag set; "#x,y,p" is a pre-parsed pen move (any double).
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        install_paint_engine();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)ready;

    const int presets[] = {0, 1, 2, 3};
    c_paint paint;
    c_pic pic(&paint, 0, 130, 70, false);
    pic.setup_layer_preset(presets[size ? data[0] % 4 : 0]);
    pic.rebuild_layer_tree();
    c_paint_log_reader reader(pic.paint_engine());

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('~'))) {
            reader.play(line.mid(1), true);
        } else if (line.startsWith(QLatin1Char('#'))) {
            const QStringList f = line.mid(1).split(QLatin1Char(','));
            if (f.size() == 3)
                reader.pen_move(f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), -1);
        } else {
            reader.play(line, false);
        }
    }
    pic.refresh_display();
    return 0;
}
