#pragma once

#include "TextEncoding.h"

#include <QString>

class QWidget;

// What the details panel asks of each of its fields, the plain ones and the
// postcode field alike: the text shown, the text to show, and the book's
// encoding, by which a field takes typed text.
class DetailEntry
{
public:
    virtual ~DetailEntry() = default;
    virtual QWidget *EntryWidget() = 0;
    virtual QString EntryText() const = 0;
    virtual void SetEntryText(const QString &text) = 0;
    virtual void SetEncoding(contacts::TextEncoding encoding) = 0;
};
