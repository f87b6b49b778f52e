#pragma once

#include <QWidget>

namespace pocket {

class PocketModel;

// The whole content of the history window, drawn from the model's published state.
class PocketView : public QWidget {
    Q_OBJECT
public:
    explicit PocketView(PocketModel& model, QWidget* parent = nullptr);
    ~PocketView() override;
};

} // namespace pocket
