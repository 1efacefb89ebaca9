// The object that carries tests/support/precompiled.h's compiled form.
