/*
 * Supplies one shared notifier, so emitters and receivers meet on the same object.
 */
#include "host/app/pluginevents.h"

TPluginEvents* PluginEvents()
{
    static TPluginEvents* events = new TPluginEvents();
    return events;
}
