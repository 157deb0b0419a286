#pragma once
// The sample-brush dock: the 56 built-in brush presets as a list; making a row
// current applies its preset to the brush in use, so every brush control
// follows. Rows 1 to 3 hold presets 54 to 56, rows 4 to 56 presets 1 to 53.
#include <QAbstractListModel>
#include <QListView>
#include <string>

#include "base/ptrvector.h"

class CSampleBrush {
public:
    CSampleBrush(const std::string& name, const std::string& preset);
    virtual ~CSampleBrush() = default;

    QString name;
    std::string preset;
};

// Owns its rows.
class SampleBrushModel : public QAbstractListModel {
public:
    ~SampleBrushModel() override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Takes the row.
    void append(CSampleBrush* row);

    zk::ptrvector<CSampleBrush> rows;
};

class CBrushSampleList : public QListView {
    Q_OBJECT
public:
    CBrushSampleList();

    void add_sample(const std::string& name, const std::string& preset);
    const SampleBrushModel& samples() const { return m_model; }

    // The preset number (1 to 56, in the order of definition) of a row.
    static int preset_of_row(int row);
    // The display texts of the rows, in row order.
    static const char* const* row_labels();
    static constexpr int row_count = 56;

public slots:
    void current_changed(const QModelIndex& current, const QModelIndex& previous);

private:
    SampleBrushModel m_model;
};
