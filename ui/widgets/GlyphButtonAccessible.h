#pragma once

// What assistive technology sees of a command button (GlyphButton): a push
// button named by its caption, "default" only while Enter would press it,
// and pressed as a click presses it: where the focused control keeps the
// focus, the press does nothing and the refusal is told after it.
//
// Call once before the first button is asked about; idempotent.
void ServeGlyphButtonsToAssistiveTechnology();
