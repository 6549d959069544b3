/*
 * Covers the choice between accelerated and software rendering in its three stages. Facts are read
 * from the device and sysfs folders and the environment, a decision is made from the facts, and
 * the decision is turned into environment switches for GTK and WebKit. The first tests build facts
 * or decisions by hand, so each stage is checked alone. The reading tests use a temporary folder
 * as the file system root and a map as the environment, which keeps the real machine out of the
 * results.
 */
#include "platform/RenderingPolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>

namespace halvorn {
namespace platform {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Switch. It makes a failed comparison show name=value.
inline void PrintTo(const Switch& variable, std::ostream* out)
{
    *out << variable.name << "=" << variable.value;
}

} // namespace platform

namespace {

using platform::GraphicsFacts;
using platform::RenderingDecision;
using platform::RenderNode;

// The two halves of a decision are separate, one for the web view and one for the toolkit; these
// constants are the cases where both agree.
constexpr RenderingDecision accelerated{.webWithoutGpu = false, .toolkitWithoutGl = false};
constexpr RenderingDecision software{.webWithoutGpu = true, .toolkitWithoutGl = true};

// The environment facts stay unset, so the result depends on the nodes alone until a test fills
// one in.
GraphicsFacts machineWith(std::vector<RenderNode> nodes)
{
    GraphicsFacts facts;
    facts.renderNodes = std::move(nodes);
    return facts;
}

TEST(RenderingPolicy, KeepsAccelerationOnlyWhereARenderNodeCanRender)
{
    struct Case {
        const char* machine;
        std::vector<RenderNode> nodes;
        RenderingDecision expected;
    };
    // Doubt counts in favour of the GPU: an unreadable driver or unreadable virtio features keep
    // acceleration. Only nodes known to be unable to render, vgem and virtio_gpu with 3D reported
    // as false, are passed over, and one usable node beside them is enough.
    const std::vector<Case> cases{
        {"no render node (a virtual machine, a remote desktop, Xvfb)", {}, software},
        {"Intel", {{"i915"}}, accelerated},
        {"AMD", {{"amdgpu"}}, accelerated},
        {"NVIDIA's own driver", {{"nvidia"}}, accelerated},
        {"only the virtual GEM node", {{"vgem"}}, software},
        {"a virtual node beside a real GPU", {{"vgem"}, {"amdgpu"}}, accelerated},
        {"virtio-gpu with the host's 3D", {{"virtio_gpu", true}}, accelerated},
        {"virtio-gpu without 3D", {{"virtio_gpu", false}}, software},
        {"virtio-gpu whose features cannot be read", {{"virtio_gpu", std::nullopt}}, accelerated},
        {"a node whose driver cannot be read", {{""}}, accelerated},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::decideRendering(machineWith(c.nodes)), c.expected) << c.machine;
}

TEST(RenderingPolicy, FollowsMesaWhenSoftwareGlIsForced)
{
    struct Case {
        const char* value;
        RenderingDecision expected;
    };
    // The value is read as a yes or no whatever its letter case, and an empty one counts as no.
    // The i915 node would give acceleration by itself, so a software result can come only from the
    // variable.
    for (const auto& c : std::vector<Case>{{"1", software}, {"true", software}, {"YES", software},
                                           {"0", accelerated}, {"false", accelerated}, {"", accelerated}}) {
        auto facts = machineWith({{"i915"}});
        facts.libglAlwaysSoftware = c.value;
        EXPECT_EQ(platform::decideRendering(facts), c.expected) << "LIBGL_ALWAYS_SOFTWARE=" << c.value;
    }
}

TEST(RenderingPolicy, LeavesEachToolkitToTheUserWhoSetItsSwitches)
{
    struct Case {
        const char* setting;
        // A pointer to member lets one loop set a different fact for each row.
        std::optional<std::string> GraphicsFacts::*variable;
        RenderingDecision onGpu;
        RenderingDecision withoutGpu;
    };
    // A switch set by the user settles only its own toolkit. Without a GPU, a WebKit variable
    // leaves the web half alone, giving {false, true}, and a GTK variable gives {true, false}.
    const std::vector<Case> cases{
        {"WEBKIT_DISABLE_COMPOSITING_MODE", &GraphicsFacts::webkitDisableCompositing, accelerated, {false, true}},
        {"WEBKIT_FORCE_COMPOSITING_MODE", &GraphicsFacts::webkitForceCompositing, accelerated, {false, true}},
        {"GSK_RENDERER", &GraphicsFacts::gskRenderer, accelerated, {true, false}},
        {"GDK_DEBUG", &GraphicsFacts::gdkDebug, accelerated, {true, false}},
        {"GDK_DISABLE", &GraphicsFacts::gdkDisable, accelerated, {true, false}},
    };
    for (const auto& c : cases) {
        auto gpu = machineWith({{"i915"}});
        auto noGpu = machineWith({});
        // Even "0" counts as set: what matters is that the user gave the variable a value, not
        // which one.
        gpu.*c.variable = "0";
        noGpu.*c.variable = "0";
        EXPECT_EQ(platform::decideRendering(gpu), c.onGpu) << c.setting << " with a GPU";
        EXPECT_EQ(platform::decideRendering(noGpu), c.withoutGpu) << c.setting << " without a GPU";
    }
}

TEST(RenderingPolicy, PutsTheDecisionInTheSwitchesGtkAndWebKitRead)
{
    using platform::Switch;
    // These three go together whenever the web view has to do without the GPU.
    const std::vector<Switch> webWithoutGpu{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                            {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
    struct Case {
        const char* what;
        RenderingDecision decision;
        int gtkMinor;
        std::vector<Switch> expected;
    };
    // Both lists are taken by value, so webWithoutGpu is unchanged and can be used again in later
    // rows.
    auto with = [](std::vector<Switch> switches, std::vector<Switch> more) {
        switches.insert(switches.end(), more.begin(), more.end());
        return switches;
    };
    // The GTK minor version picks the variable that turns GL off: GDK_DEBUG for 8, GDK_DISABLE for
    // 16. The vectors are compared in order, so WebKit's switches must come before GTK's.
    const std::vector<Case> cases{
        {"a GPU", accelerated, 8, {}},
        {"no GPU, GTK 4.8", software, 8, with(webWithoutGpu, {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}})},
        {"no GPU, GTK 4.16", software, 16,
         with(webWithoutGpu, {{"GSK_RENDERER", "cairo"}, {"GDK_DISABLE", "gl,vulkan"}})},
        {"no GPU, WebKit's switches the user's", {.webWithoutGpu = false, .toolkitWithoutGl = true}, 8,
         {{"GSK_RENDERER", "cairo"}, {"GDK_DEBUG", "gl-disable"}}},
        {"no GPU, GTK's switches the user's", {.webWithoutGpu = true, .toolkitWithoutGl = false}, 8, webWithoutGpu},
    };
    for (const auto& c : cases) {
        const auto switches = platform::renderingSwitches(c.decision, c.gtkMinor);
        EXPECT_EQ(switches, c.expected) << c.what;
    }
}

// Builds a small /dev and /sys tree for each test. Nodes have to be added before read is called,
// since each call looks at the tree as it is then.
class GraphicsFactsReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the
        // folder's real name is known only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvorn-graphics-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        std::filesystem::create_directories(root_ / "dev/dri");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A node as the kernel shows it: a device file and a sysfs folder whose
    // driver link names the driver.
    void addNode(const std::string& name, const std::string& driver, const char* features = nullptr)
    {
        std::ofstream(root_ / "dev/dri" / name).put('\0');
        const auto device = root_ / "sys/devices/pci0000:00" / name;
        std::filesystem::create_directories(device);
        std::filesystem::create_directories(root_ / "sys/class/drm" / name);
        std::filesystem::create_symlink(device, root_ / "sys/class/drm" / name / "device");
        // The target resolves to sys/bus/pci/drivers under the root, which is never created. The
        // link dangles, so the driver's name has to come from the link's own text. An empty driver
        // leaves the link out, as for a node whose driver cannot be read.
        if (!driver.empty())
            std::filesystem::create_symlink("../../../bus/pci/drivers/" + driver, device / "driver");
        // Without features there is no such file, which is how a test gets an unknown 3D answer.
        if (features)
            std::ofstream(device / "features") << features << '\n';
    }

    // The lookup answers from the map alone, so variables set where the tests run cannot leak in.
    // A name that is not in the map is reported as unset.
    GraphicsFacts read(const std::map<std::string, std::string>& environment = {})
    {
        return platform::readGraphicsFacts(root_, [&](const char* name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
    }

    std::filesystem::path root_;
};

TEST_F(GraphicsFactsReading, FindsNoNodeWhereThereIsNoDriFolder)
{
    // Removes dev itself, not just dri; the reader must take this as no nodes rather than fail.
    std::filesystem::remove_all(root_ / "dev");
    EXPECT_TRUE(read().renderNodes.empty());
    EXPECT_EQ(platform::decideRendering(read()), software);
}

TEST_F(GraphicsFactsReading, NamesEachRenderNodesDriverAndSkipsDisplayNodes)
{
    // The nodes are created out of order on purpose: the result must run 128, 129, 130 whatever
    // order the folder lists them in. card0 is a display node and must not appear, though it has a
    // driver.
    addNode("card0", "i915");
    addNode("renderD129", "vgem");
    addNode("renderD128", "i915");
    addNode("renderD130", "");
    const auto facts = read();
    ASSERT_EQ(facts.renderNodes.size(), 3u);
    EXPECT_EQ(facts.renderNodes[0].driver, "i915");
    EXPECT_EQ(facts.renderNodes[1].driver, "vgem");
    // A node without a driver link is kept with an empty name, and the decision later treats it as
    // able to render.
    EXPECT_EQ(facts.renderNodes[2].driver, "");
    EXPECT_EQ(facts.renderNodes[0].offers3d, std::nullopt);
}

TEST_F(GraphicsFactsReading, ReadsWhetherVirtioGpuOffersThreeD)
{
    // The strings differ in where the 1 stands: in first place it means 3D is offered, in second
    // place it does not. The third node has no features file, so its answer stays unknown instead
    // of becoming false.
    addNode("renderD128", "virtio_gpu", "1000000000000000000000000000000000000000000000000000000000000000");
    addNode("renderD129", "virtio_gpu", "0100000000000000000000000000000000000000000000000000000000000000");
    addNode("renderD130", "virtio_gpu");
    const auto facts = read();
    ASSERT_EQ(facts.renderNodes.size(), 3u);
    EXPECT_EQ(facts.renderNodes[0].offers3d, true);
    EXPECT_EQ(facts.renderNodes[1].offers3d, false);
    EXPECT_EQ(facts.renderNodes[2].offers3d, std::nullopt);
}

TEST_F(GraphicsFactsReading, TakesTheUsersSwitchesFromTheEnvironment)
{
    // Values are passed on as they stand: "0" stays "0" here, and it is left to the decision to
    // say what a value means.
    const auto facts = read({{"LIBGL_ALWAYS_SOFTWARE", "1"},
                             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                             {"WEBKIT_FORCE_COMPOSITING_MODE", "0"},
                             {"GSK_RENDERER", "ngl"},
                             {"GDK_DEBUG", "misc"},
                             {"GDK_DISABLE", "vulkan"}});
    EXPECT_EQ(facts.libglAlwaysSoftware, "1");
    EXPECT_EQ(facts.webkitDisableCompositing, "1");
    EXPECT_EQ(facts.webkitForceCompositing, "0");
    EXPECT_EQ(facts.gskRenderer, "ngl");
    EXPECT_EQ(facts.gdkDebug, "misc");
    EXPECT_EQ(facts.gdkDisable, "vulkan");
    // An unset variable is an empty optional, not an empty string, because the decision treats any
    // set value as the user's choice.
    EXPECT_FALSE(read().gskRenderer);
}

} // namespace
} // namespace halvorn
