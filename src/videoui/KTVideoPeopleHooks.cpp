/*
 * Defines the shared hooks, which start empty; clear() empties them again and so releases whatever
 * the stored functions captured.
 */
#include "KTVideoPeopleHooks.h"

KTVideoPeopleHooks::ContactSearch KTVideoPeopleHooks::contactSearch;
KTVideoPeopleHooks::ContactList KTVideoPeopleHooks::contactList;
KTVideoPeopleHooks::ExtensionLookup KTVideoPeopleHooks::extensionLookup;
KTVideoPeopleHooks::PhoneCallActive KTVideoPeopleHooks::phoneCallActive;

void KTVideoPeopleHooks::clear()
{
    contactSearch = {};
    contactList = {};
    extensionLookup = {};
    phoneCallActive = {};
}
