#pragma once
// The colour-list dock: named colours read once from "/color_list/col.txt"
// under the program folder; making a row current makes its colour the active
// colour. The program never writes the file.
//
// The file is UTF-8 text, one colour a line: a name, then "#" and six
// hexadecimal digits, or "@" and three decimal numbers (each kept to its low
// 8 bits). The name is everything before the first "#" or "@", untrimmed
// (a UTF-8 trail byte is never one of them). Malformed lines are skipped: fewer
// than six characters or a non-hexadecimal one among the six after "#", a
// missing number after "@", neither mark. Only the first max_file_bytes of the
// file are read (a line cut there is dropped), so a huge file cannot exhaust
// memory.
#include <QAbstractListModel>
#include <QItemDelegate>
#include <QListView>
#include <string>

#include "base/ptrvector.h"
#include "base/types.h"

class CNamedColor {
public:
    CNamedColor(rgb24 c, const QString& n) : color(c), name(n) {}
    virtual ~CNamedColor() = default;
    rgb24 color;
    QString name;
};

// Parses one line (without its end); false when the line is skipped.
bool parse_named_color(const std::string& line, std::string& name, rgb24& color);

// Owns its items.
class NamedColorModel : public QAbstractListModel {
public:
    ~NamedColorModel() override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // None outside the list.
    const CNamedColor* item_at(int row) const;
    void reset();

    zk::ptrvector<CNamedColor> items;
};

class NamedColorDelegate : public QItemDelegate {
public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    const NamedColorModel* model = nullptr;
};

class CNamedColorList : public QListView {
    Q_OBJECT
public:
    static constexpr qint64 max_file_bytes = 1 << 20;

    CNamedColorList();

    // Appends the colours of the file (nothing when it is missing), then resets
    // the model.
    void load(const std::string& path);
    const NamedColorModel& colors() const { return m_model; }

public slots:
    void current_changed(const QModelIndex& current, const QModelIndex& previous);

private:
    NamedColorModel m_model;
    NamedColorDelegate m_delegate;
};
