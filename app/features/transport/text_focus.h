#pragma once

namespace qm::transport {

// Whether the widget holding the keyboard focus is an editable text field or lies inside one.
bool isTextInputFocused();

}  // namespace qm::transport
