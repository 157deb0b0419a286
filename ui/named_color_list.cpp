/*
 * Turns the colour file's lines into named colours and shows them in a list view. load reads the
 * capped file, splits it at each CR or LF and passes every non-empty line to parse_named_color,
 * which picks hexadecimal or decimal parsing by the mark it finds first. The model owns the parsed
 * items and hands them out by row through item_at, which the delegate uses to paint a swatch and
 * the name. The view's selection model reports the current row to current_changed, which makes
 * that item's colour the active colour.
 */
#include "ui/named_color_list.h"

#include <QFile>
#include <QPainter>

#include "base/strings.h"
#include "paint/color_mgr.h"

namespace {

constexpr int row_width = 200;
constexpr int row_height = 20;
constexpr int swatch_width = 18;
constexpr int text_dx = 22;
constexpr int text_dy = 4;
// The digits read after "#"; parse_hex ignores any characters after these six.
constexpr int hex_code_length = 6;

// Returns -1 for any character that is not a hexadecimal digit, so the caller can reject the pair.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_hex(const std::string& code, rgb24& color)
{
    // Checked before indexing, so a short code such as "ff80" is rejected rather than read past
    // its end.
    if (code.size() < hex_code_length)
        return false;
    uint8_t channel[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(code[size_t(2 * i)]);
        const int lo = hex_digit(code[size_t(2 * i + 1)]);
        if (hi < 0 || lo < 0)
            return false;
        // Worked example: "ff8000" gives 16*15+15 = 255, then 128, then 0.
        channel[i] = uint8_t(16 * hi + lo);
    }
    color = rgb24(channel[0], channel[1], channel[2]);
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Three runs of digits: the first right at the start, the others each after a
// run of non-digits.
bool parse_decimal(const std::string& code, rgb24& color)
{
    uint8_t channel[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        // From the second channel on, a run of non-digits is skipped first. The first channel gets
        // no such skip, so a leading space rejects the line. Example: "10, 20 30" gives 10, 20,
        // 30.
        if (i > 0)
            while (pos < code.size() && !is_digit(code[pos]))
                ++pos;
        const size_t start = pos;
        while (pos < code.size() && is_digit(code[pos]))
            ++pos;
        // An empty digit run means the code ended too early or held no number where one was
        // needed, so the line is rejected.
        if (pos == start)
            return false;
        // Only the low 8 bits are kept, so "300" becomes 300 & 0xFF = 44. Any text after the third
        // run is ignored.
        channel[i] = uint8_t(zk::string_to_int(code.substr(start, pos - start)) & 0xFF);
    }
    color = rgb24(channel[0], channel[1], channel[2]);
    return true;
}

} // namespace

bool parse_named_color(const std::string& line, std::string& name, rgb24& color)
{
    // The first mark of either kind splits the line, so a name can contain neither "#" nor "@".
    // The name keeps any spaces around it.
    const size_t mark = line.find_first_of("#@");
    if (mark == std::string::npos)
        return false;
    name = line.substr(0, mark);
    const std::string code = line.substr(mark + 1);
    // The mark actually found picks the parser, so "a@1 2 3#ff" is parsed as decimal.
    return line[mark] == '#' ? parse_hex(code, color) : parse_decimal(code, color);
}

// ---------------------------------------------------------------- model

NamedColorModel::~NamedColorModel() { items.delete_all(); }

// The list is flat: a valid parent has no children.
int NamedColorModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items.size(); }

QVariant NamedColorModel::data(const QModelIndex& index, int role) const
{
    const CNamedColor* item = item_at(index.row());
    // An out-of-range row or any role other than display and edit gives an empty variant.
    if (!item || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return item->name;
}

const CNamedColor* NamedColorModel::item_at(int row) const
{
    return row >= 0 && row < items.size() ? items[row] : nullptr;
}

void NamedColorModel::reset()
{
    // Signals a reset with nothing in between. It is called after items changed directly, so that
    // views re-read every row.
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- delegate

void NamedColorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Draws nothing until the list has given the delegate its model.
    if (!model)
        return;
    const CNamedColor* item = model->item_at(index.row());
    if (!item)
        return;
    const QRect r = option.rect;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(r, QColor(200, 200, 255));
    // The swatch sits 1 pixel inside the row and is swatch_width wide. The text starts at text_dx,
    // which leaves a gap after the swatch.
    painter->fillRect(r.left() + 1, r.top() + 1, swatch_width, r.height() - 2,
                      QColor(item->color.r, item->color.g, item->color.b));
    painter->drawText(QRectF(r.adjusted(text_dx, text_dy, 0, 0)), item->name, QTextOption());
}

QSize NamedColorDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every row has the same fixed size.
    return QSize(row_width, row_height);
}

// ---------------------------------------------------------------- list

CNamedColorList::CNamedColorList()
{
    // The model is set first because the view makes its selection model only when it gets a model.
    // Before that, selectionModel() has nothing to connect to.
    setModel(&m_model);
    m_delegate.model = &m_model;
    setItemDelegate(&m_delegate);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CNamedColorList::current_changed);
}

void CNamedColorList::load(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::ReadOnly)) {
        // Reading one byte more than the cap shows whether the file goes past it.
        QByteArray bytes = file.read(max_file_bytes + 1);
        if (bytes.size() > max_file_bytes) {
            // Cut at the last line end inside the cap: a line cut short could
            // read as another colour.
            bytes.truncate(max_file_bytes);
            // Either CR or LF may end the last whole line, so the later of the two wins. When
            // neither is found this is -1, and the whole text is dropped.
            const qsizetype end = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
            // Cutting at the line end's own index drops only that character. It would have ended
            // the line anyway.
            bytes.truncate(std::max<qsizetype>(end, 0));
        }
        const std::string text(bytes.constData(), size_t(bytes.size()));
        size_t pos = 0;
        // The test uses <= so a last line with no line end is still read. The empty piece between
        // CR and LF is skipped by end > pos.
        while (pos <= text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            std::string name;
            rgb24 color;
            if (end > pos && parse_named_color(text.substr(pos, end - pos), name, color))
                m_model.items.push_back(new CNamedColor(color, QString::fromStdString(name)));
            // This can pass the end of the text, which ends the loop.
            pos = end + 1;
        }
    }
    // The reset happens even when the file could not be opened. Items from an earlier load stay,
    // since load only appends.
    m_model.reset();
}

void CNamedColorList::current_changed(const QModelIndex& current, const QModelIndex&)
{
    // An invalid index has row -1, so item_at returns none and the active colour is left alone.
    if (const CNamedColor* item = m_model.item_at(current.row()))
        color_mgr_set_active_rgb(item->color);
}
