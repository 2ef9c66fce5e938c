// The five menu commands. Each runs its whole dialogue and closes every file it opened.
#pragma once

void addrecord();
void searchrecord();
void editrecord();
void viewrecord();
void deleterecord();
