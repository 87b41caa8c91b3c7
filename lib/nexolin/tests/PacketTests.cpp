/*
 * Tests the packet classes and the allocation registry they share: the global count of live
 * packets and the check that tells a live packet from a freed address, even under several threads.
 * Further tests check deep copies that keep the exact class, refusals when a container is offered
 * a packet it may not own, matrix and vector access outside their bounds, and class metadata:
 * equality by name, inheritance checks, creating packets and a class set that ignores duplicates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "BasePacket.h"
#include "DevCommand.h"
#include "Packets.h"

TEST(Packets, LiveCountAndAllocationCheck)
{
    const long before = GlobalPacketsCount();
    auto* v = new CDoubleVector(3);
    auto* copy = v->Copy();
    // Both the vector and its copy count as live packets.
    EXPECT_EQ(GlobalPacketsCount(), before + 2);
    EXPECT_TRUE(CAllocationChecker::Allocated(v));
    delete v;
    // After delete the address is unknown to the registry, and a null pointer is never reported as
    // allocated.
    EXPECT_FALSE(CAllocationChecker::Allocated(v));  // the address is only compared, never read
    EXPECT_FALSE(CAllocationChecker::Allocated(nullptr));
    delete copy;
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(Packets, TagsTellAPacketFromALaterOneAtTheSameAddress)
{
    // Raw memory lets a second packet be built at exactly the address of the first.
    void* memory = ::operator new(sizeof(CDoublePacket));
    CBasePacket* first = new (memory) CDoublePacket(1);
    const std::uint64_t tag = CAllocationChecker::Tag(first);
    EXPECT_NE(tag, 0u);
    EXPECT_TRUE(CAllocationChecker::Allocated(first, tag));
    // Calling only the destructor keeps the memory reserved, so the next object is sure to reuse
    // this address.
    first->~CBasePacket();
    EXPECT_EQ(CAllocationChecker::Tag(first), 0u);
    CBasePacket* second = new (memory) CDoublePacket(2);  // the same address
    EXPECT_TRUE(CAllocationChecker::Allocated(second));
    // The new packet at the same address is live but has a different tag, so the first packet's
    // tag does not match it; a tag of 0 never matches.
    EXPECT_FALSE(CAllocationChecker::Allocated(second, tag));
    EXPECT_FALSE(CAllocationChecker::Allocated(second, 0));
    delete second;
}

TEST(Packets, RegistryKeepsCountWhenThreadsMakeAndFreePacketsAtOnce)
{
    const long before = GlobalPacketsCount();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::vector<CBasePacket*> kept;
            // Each thread frees the middle packet on every third iteration, i values 0, 3 and so
            // on up to 19998, which is 6667 frees. That leaves 13333 packets per thread, and each
            // must still be found before it is freed.
            for (int i = 0; i < 20000; ++i) {
                kept.push_back(new CDoublePacket(i));
                if (i % 3 == 0) {  // free some out of order, so that the tables grow and shrink runs
                    CBasePacket* p = kept[kept.size() / 2];
                    kept.erase(kept.begin() + static_cast<long>(kept.size() / 2));
                    delete p;
                    // Another thread may reuse a freed address at once, so Allocated alone can be
                    // true here. What must never happen is Allocated being true while the tag
                    // reads 0.
                    wrong += CAllocationChecker::Allocated(p) && CAllocationChecker::Tag(p) == 0;
                }
            }
            for (CBasePacket* p : kept)
                wrong += !CAllocationChecker::Allocated(p);
            for (CBasePacket* p : kept)
                delete p;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(Packets, CopiesAreDeepAndKeepTheClass)
{
    CDoubleMatrix m;
    auto* part = new CDoubleVectorPart(2, 10, 4);
    part->SetValue(0, 1.5);
    ASSERT_EQ(m.InsertColumn(part), 0);
    ASSERT_EQ(m.InsertColumn(new CDoubleVector(std::vector<double>{7, 8})), 0);

    // The copy must keep the derived class of the column, along with its FullSize of 10 and Offset
    // of 4.
    std::unique_ptr<CDoubleMatrix> c(m.Copy());
    ASSERT_EQ(c->Cols(), 2);
    auto* cpart = dynamic_cast<CDoubleVectorPart*>(c->GetColumn(0));
    ASSERT_NE(cpart, nullptr);
    EXPECT_NE(cpart, part);
    EXPECT_EQ(cpart->FullSize(), 10);
    EXPECT_EQ(cpart->Offset(), 4);
    cpart->SetValue(0, -1.0);
    // Writing into the copy must leave the original column's value at 1.5, so the column was
    // copied and not shared.
    EXPECT_EQ(part->GetValue(0), 1.5);

    CStructure s;
    ASSERT_EQ(s.InsertElement(new CStringPacket("a")), 0);
    auto* inner = new CStructure;
    ASSERT_EQ(inner->InsertElement(new CDoublePacket(2.0)), 0);
    ASSERT_EQ(s.InsertElement(inner), 0);
    std::unique_ptr<CStructure> sc(s.Copy());
    auto* innerCopy = dynamic_cast<CStructure*>(sc->GetElement(1));
    ASSERT_NE(innerCopy, nullptr);
    EXPECT_NE(innerCopy, inner);
    // Changing the nested copy must not reach the original inner structure.
    static_cast<CDoublePacket*>(innerCopy->GetElement(0))->SetValue(9.0);
    EXPECT_EQ(static_cast<CDoublePacket*>(inner->GetElement(0))->Value(), 2.0);

    CDevParameter prm(79, 3, 4, 2, 3);
    prm.SetValues(1.0, 2.0);
    std::unique_ptr<CDevParameter> pc(prm.Copy());
    pc->SetValue(0, 5.0);
    EXPECT_EQ(prm.Value(0), 1.0);
    // The parameter's copy has its own values but keeps the parameter id 79.
    EXPECT_EQ(pc->ParameterID(), 79);
}

TEST(Packets, OwnershipRefusalsNeverFreeTwice)
{
    const long before = GlobalPacketsCount();
    {
        CDoubleMatrix m;
        auto* v = new CDoubleVector(2);
        EXPECT_EQ(m.InsertColumn(v), 0);
        // A column that is already held, or a null one, is refused and stays with the caller.
        EXPECT_NE(m.InsertColumn(v), 0);        // already a column
        EXPECT_NE(m.InsertColumn(nullptr), 0);
        auto* w = new CDoubleVector(1);
        EXPECT_NE(m.InsertColumn(w, 5), 0);     // position out of range: the caller keeps it
        EXPECT_EQ(m.InsertColumn(w, 0), 0);
        EXPECT_EQ(m.GetColumn(0), w);
        // Inserting w at position 0 moved v to index 1, and RemoveColumn gives ownership back to
        // the caller.
        CDoubleVector* taken = m.RemoveColumn(1);
        EXPECT_EQ(taken, v);
        EXPECT_EQ(m.RemoveColumn(7), nullptr);
        delete taken;

        CStructure s;
        // A structure may not hold itself.
        EXPECT_NE(s.InsertElement(&s), 0);
        auto* inner = new CStructure;
        auto* leaf = new CDoublePacket(1);
        EXPECT_EQ(inner->InsertElement(leaf), 0);
        EXPECT_EQ(s.InsertElement(inner), 0);
        EXPECT_NE(s.InsertElement(leaf), 0);     // already held at depth 2
        CStructure* outer = new CStructure;
        EXPECT_EQ(outer->InsertElement(new CStringPacket("x")), 0);
        // s already holds inner, so adding s to inner would form a cycle and is refused.
        EXPECT_NE(inner->InsertElement(&s), 0);  // would hold itself
        delete outer;

        auto* dead = new CDoublePacket(0);
        delete dead;
        // A freed packet is refused without being freed again.
        EXPECT_NE(s.InsertElement(dead), 0);
    }
    // The matching count shows that no refusal freed a packet and the destructors freed each owned
    // one once.
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(Packets, MatrixAndVectorAccessStayInBounds)
{
    // The constructor takes the columns first, then the rows.
    CDoubleMatrix m(3, 4);
    EXPECT_EQ(m.Cols(), 3);
    EXPECT_EQ(m.Rows(), 4);
    EXPECT_TRUE(m.SetValue(2, 3, 7.0));
    EXPECT_EQ(m.GetValue(2, 3), 7.0);
    EXPECT_FALSE(m.SetValue(3, 0, 1.0));
    EXPECT_FALSE(m.SetValue(0, 4, 1.0));
    // Out-of-range writes return false, and out-of-range reads return 0.0.
    EXPECT_EQ(m.GetValue(-1, 0), 0.0);
    m.GetColumn(1)->resize(2);
    // Rows reports the shortest column, so shrinking one column to 2 makes the whole matrix report
    // 2 rows.
    EXPECT_EQ(m.Rows(), 2);  // the shortest column

    CDoubleVector v(2);
    v.resize(5, 1.0);
    EXPECT_EQ(v.Size(), 5);
    EXPECT_EQ(v.GetValue(4), 1.0);
    // resize fills the new slots with the given value, and a read past the end gives 0.0.
    EXPECT_EQ(v.GetValue(5), 0.0);
    EXPECT_EQ(CStringPacket("текст").GetString(), "текст");
}

TEST(MetaClass, EqualityByNameAndInheritance)
{
    CMetaClass vec = CDoubleVector::Class();
    static const CMetaClassTemplate<CDoubleVector> another("CDoubleVector");
    CMetaClass otherInstance(another);
    // Two metadata objects with the same class name compare equal even though they come from
    // different template instances.
    EXPECT_EQ(vec, otherInstance);
    EXPECT_NE(vec, CDoubleVectorPart::Class());
    EXPECT_NE(vec, CMetaClass());
    // An empty CMetaClass equals another empty one but no named class.
    EXPECT_EQ(CMetaClass(), CMetaClass());
    EXPECT_STREQ(CDevParameter::Class().ClassName(), "CDevParameter");

    // Inherit holds from a derived class toward its base and not the other way round.
    EXPECT_TRUE(CDoubleVectorPart::Class().Inherit(CDoubleVector::Class()));
    EXPECT_FALSE(CDoubleVector::Class().Inherit(CDoubleVectorPart::Class()));
    EXPECT_TRUE(CDevParameter::Class().Inherit(CDevCommand::Class()));
    EXPECT_FALSE(CDoubleMatrix::Class().Inherit(CDoubleVector::Class()));

    std::unique_ptr<CBasePacket> made(CStringPacket::Class().Create());
    EXPECT_NE(dynamic_cast<CStringPacket*>(made.get()), nullptr);
    // Create builds an instance of the class, and that instance reports the same metadata.
    EXPECT_EQ(made->GetMetaClass(), CStringPacket::Class());
    static const CMetaClassTemplate<CDevCommand> cmd("CDevCommand");
    EXPECT_EQ(cmd.CreateMetaClass(), CDevCommand::Class());
}

TEST(MetaClass, SimpleSetKeepsOrderWithoutDuplicates)
{
    static const CMetaClassTemplate<CDoubleVector> another("CDoubleVector");
    CClassSet set(CDoublePacket::Class());
    set.Add(CDoubleVector::Class())
        .Add(CDoublePacket::Class())
        .Add(CMetaClass(another))
        .Add(CStringPacket::Class());
    // Add returns the set itself, so calls chain. The entry with a repeated name, even from
    // another template instance, is dropped, leaving 3 in insertion order.
    ASSERT_EQ(set.Count(), 3);
    EXPECT_STREQ(set[0].ClassName(), "CDoublePacket");
    EXPECT_STREQ(set[1].ClassName(), "CDoubleVector");
    EXPECT_STREQ(set[2].ClassName(), "CStringPacket");
    EXPECT_TRUE(set.Contains(CStringPacket::Class()));
    EXPECT_FALSE(set.Contains(CStructure::Class()));
}
