// Handlers that construction wires now and later steps fill in. Each one does
// nothing yet; when its step lands, its body moves to that concern's file
// (render/watchloop.cpp, render/audiopatch.cpp,
// render/rendercommand.cpp).
#include "windowInit.h"

// Render command: the bug picture.
void Mywindow::pick_png(bool /*checked*/)
{
}

// Watch loop.
void Mywindow::startwatching(bool /*resume*/)
{
}

// Audio patch.
void Mywindow::setPatch(const QString & /*text*/)
{
}

