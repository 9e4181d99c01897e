/*
 * Defines the out-of-line virtual destructor of the abstract key interface.
 */
#include "api/AccountKeys.h"

AccountKeys::~AccountKeys() = default;
