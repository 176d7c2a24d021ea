#pragma once

#include "dialogs/Prompts.h"

#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// Answers for the user: each question takes the next scripted answer, and
// every message, question and dialog is recorded.
class ScriptedPrompts : public Prompts
{
public:
    void ShowMessage(QWidget *, const QString &text) override
    {
        messages << text;
        busyAtMessages << (QGuiApplication::overrideCursor() != nullptr);
    }
    Answer Confirm(QWidget *, const QString &text) override
    {
        questions << text;
        return Take(answers, Answer::Cancel);
    }
    void ShowError(const QString &text) override
    {
        errors << text;
        busyAtMessages << (QGuiApplication::overrideCursor() != nullptr);
        if (onError)
            onError();
    }
    QString AskLoadFileName(QWidget *) override
    {
        ++loadDialogs;
        return Take(loadNames, QString());
    }
    QString AskSaveFileName(QWidget *) override
    {
        ++saveDialogs;
        return Take(saveNames, QString());
    }

    std::deque<Answer> answers;
    // An empty name stands for a cancelled dialog.
    std::deque<QString> loadNames;
    std::deque<QString> saveNames;

    QStringList messages;
    QStringList questions;
    QStringList errors;
    // For each message and error box in turn, whether a pointer of the
    // program's own (the busy pointer) was over it.
    QList<bool> busyAtMessages;
    int loadDialogs = 0;
    int saveDialogs = 0;
    // Called while an error box is open, as a person would take a while.
    std::function<void()> onError;

private:
    template <class T>
    static T Take(std::deque<T> &queue, T fallback)
    {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};
