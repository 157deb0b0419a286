// Gives every picture made afterwards its paint engine: install_paint_engine()
// installs the picture's engine maker once at start-up (tests call it too).
#pragma once

void install_paint_engine();
