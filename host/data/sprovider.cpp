/*
 * Supplies SProvider's constructor and destructor, which add nothing to QObject's.
 */
#include "host/data/sprovider.h"

SProvider::SProvider(QObject* owner) : QObject(owner) {}
SProvider::~SProvider() = default;
