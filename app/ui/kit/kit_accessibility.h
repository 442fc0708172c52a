#pragma once

// Registers the kit's accessibility descriptions (roles, values and actions of the painted
// controls) with Qt once per process. Every kit control calls it when it is made.
void installQmAccessibility();
