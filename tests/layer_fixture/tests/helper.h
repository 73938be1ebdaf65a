// A test's header, outside the layers.
#pragma once
