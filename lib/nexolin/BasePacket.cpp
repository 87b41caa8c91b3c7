#include "BasePacket.h"
