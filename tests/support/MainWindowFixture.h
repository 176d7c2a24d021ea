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
    void SetUp() override
    {
        form = std::make_unique<TForm1>(prompts);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    contacts::TContactTable &Table() { return form->Table(); }

    ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
};
