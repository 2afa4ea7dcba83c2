#include "cat/service.h"
