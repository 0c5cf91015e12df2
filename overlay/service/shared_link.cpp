#include "overlay/service/shared_link.hpp"
