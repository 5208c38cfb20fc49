#include "TextFileList.h"

#include "platform/StringList.h"

void TTextFileList::LoadFromFile(const std::string& FileName) {
    TStringList list;
    list.LoadFromFile(FileName);
    FEntries = list.Items();
}

void TTextFileList::SaveToFile(const std::string& FileName) const {
    TStringList list;
    for (const std::string& entry : FEntries)
        list.Add(entry);
    list.SaveToFile(FileName);
}
