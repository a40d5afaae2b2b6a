#pragma once

// Symbols of the project's shared libraries are hidden unless marked.
#define CBP_EXPORT __attribute__((visibility("default")))
