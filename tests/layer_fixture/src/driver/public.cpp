#include "engine/bucket_sort.h"
