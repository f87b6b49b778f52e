#pragma once

#include "FakeServices.h"
#include "support/TempDir.h"

#include "model/PocketModel.h"
#include "storage/MemoryKeyStore.h"
#include "ui/PocketView.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace pocket::test {

// A model on fakes over a real temporary folder, and the view drawn from it.
class UiHarness : public FakeServices {
public:
    UiHarness() { start(); }

    // Creates the model (and view); files written into folder() beforehand are read.
    void start()
    {
        view.reset();
        model.reset();
        model = std::make_unique<PocketModel>(services(), folder(), std::nullopt, true);
        worker.runAll(); // the key store answers at once
        scheduler.runPending();
        view = std::make_unique<PocketView>(*model);
        view->resize(980, 680);
        view->show();
        settle();
    }

    std::filesystem::path folder() const { return dir / "Pocketwell"; }

    // Lets the view redraw after model changes.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    PocketEntry text(std::string content, double ageSeconds = 60, std::string source = "Notes",
                     bool pinned = false) const
    {
        return PocketEntry(PocketEntry::Kind::text, Bytes(std::move(content)),
                           clock.now() - ageSeconds, std::move(source), pinned);
    }

    TempDir dir;
    std::unique_ptr<PocketModel> model;
    std::unique_ptr<PocketView> view;
};

// The one visible widget of type T with the accessible name, or a failure.
template <typename T> T* named(QWidget* root, const QString& name)
{
    T* found = nullptr;
    for (T* w : root->findChildren<T*>()) {
        if (w->accessibleName() != name || !w->isVisibleTo(root))
            continue;
        EXPECT_EQ(found, nullptr) << "two visible widgets named " << name.toStdString();
        found = w;
    }
    EXPECT_NE(found, nullptr) << "no visible widget named " << name.toStdString();
    return found;
}

// Whether some visible widget of type T carries the accessible name.
template <typename T> bool shows(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return true;
    return false;
}

} // namespace pocket::test

namespace pocket::test {

// Whether a visible label shows exactly this text.
inline bool showsLabel(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root))
            return true;
    return false;
}

} // namespace pocket::test
