#include "project/project.hpp"
