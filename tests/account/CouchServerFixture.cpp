// The loopback CouchDB-protocol server of the store tests, built into this suite as well.
#include "../live/CouchServer.cpp"
