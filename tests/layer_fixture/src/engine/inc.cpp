#include "engine/upward.inc"
