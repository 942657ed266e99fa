// The unit that builds the shared precompiled header (cmake/KeltranoTargets.cmake).
