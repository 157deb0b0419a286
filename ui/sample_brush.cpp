/*
 * Builds the sample-brush list from the default presets. The constructor maps each row to a preset
 * number through preset_of_row, takes that preset's text from default_brush_presets and appends a
 * row with the row's label. The model owns the rows and shows their names. Making a row current
 * passes its stored preset text to apply_brush_preset.
 */
#include "ui/sample_brush.h"

#include <QItemSelectionModel>

#include "paint/brush_preset.h"

namespace {

// The presets the list shows first (the pressure-driven background-colour
// brushes and the pressure eraser), then the others in their order.
constexpr int leading_presets = 3;

// One label per row, in row order, indexed by the same row number that preset_of_row maps.
const char* const labels[CBrushSampleList::row_count] = {
    "筆圧背景色",
    "筆圧背景色ps",
    "筆圧消しゴムb",
    "ジッター 9_465",
    "ニセ・ティントブラシ 9_466",
    "格子 9_478",
    "厚塗り 9_512",
    "ペン入れ 10_916",
    "厚塗り 11_214",
    "境界 11_805",
    "水玉 11_990",
    "鉛筆 12_126",
    "鉛筆 12_132",
    "混色 12_146",
    "Gペン 12_150",
    "パステル調 12_156",
    "べたっとした筆 12_157",
    "塗りむらの出る水彩 12_164",
    "しぶきブラシ 12_173",
    "ざらざら 大きさはジッターで 12_174",
    "ほわほわ 12_176",
    "ふわふわ 12_187a",
    "ポップな背景用 12_187b",
    "スピード感 @BARK1 12_208",
    "ムラのある水彩風 12_212",
    "色を置いて、伸ばす 12_215a",
    "色を置いて、ぼかす 12_215b",
    "居酒屋 @LEAF1 12_216",
    "植え込み @LEAF1 12_222",
    "塗りむらのできるブラシ 12_225",
    "鉛筆1 12_239a",
    "鉛筆2 12_239b",
    "鉛筆3 12_240",
    "ラフ用 12_241",
    "鉛筆風 12_242",
    "塗り 12_243",
    "ドットグラデーション用 12_249a",
    "色を混ぜながら塗る 12_255",
    "ぼかし強 12_266",
    "鉛筆 12_375",
    "書道用の筆 12_403",
    "雲 12_406",
    "フキダシ 12_419a",
    "湖面 @槍 12_419b",
    "境界がざりざりした感じ 12_420",
    "スクリーン ブラシ画像を雲系や葉の茂み系に 12_432a",
    "リングブラシ 12_432b",
    "良い子は真似をしないでね 12_433",
    "真珠 12_441",
    "野原 @槍 12_512a",
    "カケアミ @槍 12_512b",
    "マーカー 12_571",
    "砂嵐 12_572",
    "草 @槍 12_637",
    "ペケ削り 12_693 @ペケ削り_小",
    "迷彩 12_725 @@迷彩柄",
};

} // namespace

CSampleBrush::CSampleBrush(const std::string& n, const std::string& p) : name(QString::fromStdString(n)), preset(p) {}

SampleBrushModel::~SampleBrushModel() { rows.delete_all(); }

int SampleBrushModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows.size(); }

QVariant SampleBrushModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || row < 0 || row >= rows.size())
        return QVariant();
    return rows[row]->name;
}

void SampleBrushModel::append(CSampleBrush* row)
{
    // Passing the current size as both first and last row announces exactly one row at the end,
    // before and after the push.
    beginInsertRows(QModelIndex(), rows.size(), rows.size());
    rows.push_back(row);
    endInsertRows();
}

int CBrushSampleList::preset_of_row(int row)
{
    // Rows outside the list map to 0. The constructor turns that into an index past any vector, so
    // such a row is never added.
    if (row < 0 || row >= row_count)
        return 0;
    // first_of_rest = 56 - 3 + 1 = 54. So row 0 maps to 54, row 2 to 56, row 3 to 3 - 3 + 1 = 1,
    // and row 55 to 53.
    const int first_of_rest = row_count - leading_presets + 1;
    return row < leading_presets ? first_of_rest + row : row - leading_presets + 1;
}

const char* const* CBrushSampleList::row_labels() { return labels; }

CBrushSampleList::CBrushSampleList()
{
    const std::vector<brush_preset>& presets = default_brush_presets();
    for (int row = 0; row < row_count; ++row) {
        // Preset numbers start at 1, so one is taken off to index the vector. If the vector holds
        // fewer presets, those rows are left out and the later rows move up.
        const size_t preset = size_t(preset_of_row(row) - 1);
        if (preset < presets.size())
            add_sample(labels[row], presets[preset].text);
    }
    // The model must be set before selectionModel() is asked for; the view only has a selection
    // model once it has a model.
    setModel(&m_model);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CBrushSampleList::current_changed);
}

void CBrushSampleList::add_sample(const std::string& name, const std::string& preset)
{
    m_model.append(new CSampleBrush(name, preset));
}

void CBrushSampleList::current_changed(const QModelIndex& current, const QModelIndex&)
{
    const int row = current.row();
    // An invalid index has row -1 and changes nothing.
    if (row < 0 || row >= m_model.rows.size())
        return;
    apply_brush_preset(m_model.rows[row]->preset);
}
