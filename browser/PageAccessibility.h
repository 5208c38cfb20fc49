#pragma once
// Screen readers reach into the pages: the engine keeps a page's accessibility tree off on
// Linux unless told otherwise before it starts.

// Turns the pages' accessibility on for this process; call it before the first page exists.
// A value the user set already is left as it is.
void EnablePageAccessibility();
