#include "fdtd/simulation.h"
