// Handlers that construction wires now and later steps fill in. Each one does
// nothing yet; when its step lands, its body moves to that concern's file
// (render/watchloop.cpp).
#include "windowInit.h"

// Watch loop.
void Mywindow::startwatching(bool /*resume*/)
{
}
