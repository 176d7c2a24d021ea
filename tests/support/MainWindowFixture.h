#pragma once

#include "ScriptedPrompts.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

// The main window shown and active, with scripted answers for the user.
class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override { RecreateForm(); }

    // A fresh window in place of the one before, as a new run shows it.
    void RecreateForm()
    {
        form.reset();
        form = std::make_unique<TForm1>(prompts);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    contacts::TContactTable &Table() { return form->Table(); }

    ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
};
