// The menu bar's key equivalents as GTK reads them: what
// gtk_accelerator_parse makes of each, which is what the desktop matches
// key presses against.
#include "shell/ui/MenuTable.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace halvorn {
namespace {

using Parsed = std::pair<guint, GdkModifierType>;

// A string GTK cannot parse fails the running test, yet the function still returns, with key 0 and
// no modifiers, so the remaining accelerators are checked too.
Parsed parsed(const std::string& accelerator)
{
    guint key = 0;
    GdkModifierType modifiers{};
    EXPECT_TRUE(gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers)) << accelerator;
    return {key, modifiers};
}

// Names the pair through GTK, so that two spellings of one key and the same modifiers become the
// same text and compare equal.
std::string described(const Parsed& accelerator)
{
    char* name = gtk_accelerator_name(accelerator.first, accelerator.second);
    std::string text = name;
    // The name is GTK's allocation and the caller's to free; `text` has its own copy by now.
    g_free(name);
    return text;
}

// Every parsed key equivalent of the menu bar, with the item that has it.
std::multimap<std::string, std::string> parsedKeys()
{
    // A multimap keeps both items when two have the same key; a plain map would drop the second
    // and hide the clash.
    std::multimap<std::string, std::string> keys;
    for (const auto& menu : menuBar())
        for (const auto& item : menu.items)
            for (const auto& accelerator : item.accelerators)
                keys.emplace(described(parsed(accelerator)), item.title);
    return keys;
}

TEST(MenuAccelerators, EveryModifierOfTheTableKeepsAKeyOfItsOwn)
{
    // Command stands for Control and Option for Alt: Command | Option on "k" must parse as
    // GDK_KEY_k with Control and Alt.
    const std::pair<unsigned, GdkModifierType> cases[] = {
        {NoModifier, GdkModifierType{}},
        {Command, GDK_CONTROL_MASK},
        {Command | Option, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK)},
        {Command | Shift, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {Command | Option | Shift, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)},
    };
    for (const auto& [modifiers, expected] : cases) {
        const auto accelerator = acceleratorFor("k", modifiers);
        EXPECT_EQ(parsed(accelerator), Parsed(GDK_KEY_k, expected)) << accelerator;
    }
}

TEST(MenuAccelerators, NoTwoItemsShareAKeyAndThePagesFindIsLeftToIt)
{
    const auto keys = parsedKeys();
    // upper_bound steps past all entries with the same key, so a shared key is reported once, not
    // once per item.
    for (auto it = keys.begin(); it != keys.end(); it = keys.upper_bound(it->first))
        EXPECT_EQ(keys.count(it->first), 1u) << it->first << " is the key of more than one item";
    EXPECT_EQ(keys.count(described({GDK_KEY_f, GDK_CONTROL_MASK})), 0u) << "Ctrl+F is the page's find";
}

TEST(MenuAccelerators, ItemsWithMoreThanCommandGetTheKeysTheyName)
{
    // Keys stay in the table's order, and the comparison below heeds it: "Make Text Bigger" must
    // have plus before equal.
    std::map<std::string, std::vector<Parsed>> byTitle;
    for (const auto& menu : menuBar())
        for (const auto& item : menu.items)
            for (const auto& accelerator : item.accelerators)
                byTitle[item.title].push_back(parsed(accelerator));

    const std::map<std::string, std::vector<Parsed>> expected = {
        {"Enter Full Screen", {{GDK_KEY_F11, GdkModifierType{}}}},
        {"Hide Others", {{GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK)}}},
        {"Redo", {{GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)}}},
        {"Undo", {{GDK_KEY_z, GDK_CONTROL_MASK}}},
        {"Make Text Bigger", {{GDK_KEY_plus, GDK_CONTROL_MASK}, {GDK_KEY_equal, GDK_CONTROL_MASK}}},
        {"Back", {{GDK_KEY_bracketleft, GDK_CONTROL_MASK}}},
    };
    // A title the menu bar lacks gets an empty list from operator[], so it fails the comparison.
    for (const auto& [title, keys] : expected)
        EXPECT_EQ(byTitle[title], keys) << title;
}

} // namespace
} // namespace halvorn
