#include "boxmodel/box_model.hpp"
