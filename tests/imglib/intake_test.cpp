#include "imglib_support.h"
