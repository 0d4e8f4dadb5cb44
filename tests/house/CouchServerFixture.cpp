// The loopback CouchDB-protocol server of the store tests, built into this suite as well.
#include "../store/CouchServer.cpp"
