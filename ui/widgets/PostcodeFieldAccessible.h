#pragma once

// What assistive technology sees of the postcode field: editable text of the
// seven places as shown, an empty place read as a space, with its cursor and
// selection; its form as its description; what it types, pastes or deletes
// goes through the field's own rules, refusals included.
//
// Call once before the first field is asked about; idempotent.
void ServePostcodeFieldsToAssistiveTechnology();
