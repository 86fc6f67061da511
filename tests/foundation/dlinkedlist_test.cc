#include <gtest/gtest.h>

#include <string>

#include "foundation/dlinkedlist.h"
#include "vxtest.h"

namespace {

struct Elem {
  explicit Elem(char n) : name(n) {}
  char name;
  DLinkNode<Elem> node{*this};
};

// Five elements A to E and a list, driven by a small script:
//   aX    append X at the tail        iX    insert X at the head
//   AXY   append X after Y            IXY   insert X before Y
//   xX    isolate X                   p     pop, recording the popped name
// The result is the list read head to tail, "/", the list read tail to head,
// "/", the popped names ("-" for an empty pop).
struct Fixture {
  Elem elems[5] = {Elem('A'), Elem('B'), Elem('C'), Elem('D'), Elem('E')};
  DLinkedList<Elem> list{"test", 0};

  DLinkNode<Elem>& node(char n) { return elems[n - 'A'].node; }

  std::string run(std::string const& script) {
    std::string popped;
    for (size_t i = 0; i < script.size(); ++i) {
      switch (script[i]) {
        case 'a': list.append(node(script[++i])); break;
        case 'i': list.insert(node(script[++i])); break;
        case 'A': list.append(node(script[i + 1]), node(script[i + 2])); i += 2; break;
        case 'I': list.insert(node(script[i + 1]), node(script[i + 2])); i += 2; break;
        case 'x': list.isolate(node(script[++i])); break;
        case 'p': {
          Elem* e = list.popClient();
          popped += e ? e->name : '-';
          break;
        }
        case ' ': break;
        default: ADD_FAILURE() << "bad script " << script;
      }
    }
    std::string fwd, back;
    for (Elem* e = list.getHeadClient(); e; e = e->node.getNextClient()) fwd += e->name;
    for (DLinkNode<Elem>* n = list.getTail(); n; n = n->getPrev()) back += n->getClient()->name;
    EXPECT_EQ(list.size(), fwd.size());
    EXPECT_EQ(list.empty(), fwd.empty());
    return fwd + "/" + back + "/" + popped;
  }
};

TEST(DLinkedListScript, TableOfCases) {
  struct Case {
    char const* name;
    char const* script;
    char const* result;
  };
  Case const cases[] = {
      {"an empty pop gives null", "pp", "//--"},
      {"appended A, B, C pop A, B, C", "aA aB aC ppp", "//ABC"},
      {"inserted A, B, C pop C, B, A", "iA iB iC ppp", "//CBA"},
      {"append after the tail moves the tail", "aA aB ACB", "ABC/CBA/"},
      {"insert before the head moves the head", "aA aB ICA", "CAB/BAC/"},
      {"append after an inner node keeps head and tail", "aA aB aC ADB", "ABDC/CDBA/"},
      {"insert before an inner node keeps head and tail", "aA aB aC IDB", "ADBC/CBDA/"},
      {"isolate of the head makes its successor the head", "aA aB aC xA", "BC/CB/"},
      {"isolate of the tail makes its predecessor the tail", "aA aB aC xC", "AB/BA/"},
      {"isolate of the middle joins the neighbours", "aA aB aC xB", "AC/CA/"},
      {"isolate of the only node empties the list", "aA xA p", "//-"},
      {"isolate of an unlinked non-head node changes nothing", "aA aB xC", "AB/BA/"},
      {"isolate then append moves a node to the tail", "aA aB aC xA aA", "BCA/ACB/"},
      {"a removed node can be linked again", "aA aB p aA", "BA/AB/A"},
      {"a queue and a stack mixed", "aB aC iA p aD pp", "D/D/ABC"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.run(c.script), c.result);
    while (f.list.pop()) {}
  }
}

TEST(DLinkedListNodes, OneNodeListAndLinkTests) {
  Fixture f;
  EXPECT_EQ(f.list.getHead(), nullptr);
  EXPECT_EQ(f.list.getTail(), nullptr);
  EXPECT_EQ(f.list.getTailClient(), nullptr);
  f.list.append(f.node('A'));
  // The only node has no neighbours: it belongs to its list only through
  // the list's head and tail.
  EXPECT_FALSE(f.node('A').isLinked());
  EXPECT_TRUE(f.list.isLinked(f.node('A')));
  EXPECT_EQ(f.list.getHead(), &f.node('A'));
  EXPECT_EQ(f.list.getTail(), &f.node('A'));
  EXPECT_FALSE(f.list.isLinked(f.node('B')));
  f.list.append(f.node('B'));
  EXPECT_TRUE(f.node('A').isLinked());
  EXPECT_EQ(f.node('A').getPrevClient(), nullptr);   // head
  EXPECT_EQ(f.node('B').getNextClient(), nullptr);   // tail
  EXPECT_EQ(f.node('A').getNextClient()->name, 'B');
  EXPECT_EQ(f.node('B').getPrevClient()->name, 'A');
  EXPECT_EQ(f.list.getTailClient()->name, 'B');
  f.list.isolate(f.node('A'));
  EXPECT_FALSE(f.node('A').isLinked());
  EXPECT_EQ(f.node('A').getNext(), nullptr);
  EXPECT_EQ(f.node('A').getPrev(), nullptr);
  f.list.pop();
}

TEST(DLinkedListNodes, LinkingALinkedNodeIsRefused) {
  Fixture f;
  f.list.append(f.node('A'));
  f.list.append(f.node('B'));
  vxtest::captureStdout();
  f.list.append(f.node('A'));              // the head
  f.list.insert(f.node('B'), f.node('A')); // a linked node
  std::string out = vxtest::capturedStdout();
  EXPECT_EQ(out.rfind("dll: err=1, node=", 0), 0u) << out;
  EXPECT_EQ(f.run(""), "AB/BA/");
  while (f.list.pop()) {}
}

TEST(DLinkedListNodes, DestroyingANonEmptyListLeavesTheNodesLinked) {
  Elem a('A'), b('B'), c('C');
  {
    DLinkedList<Elem> list("doomed", 0);
    list.append(a.node);
    list.append(b.node);
    list.append(c.node);
  }
  EXPECT_EQ(a.node.getNextClient(), &b);
  EXPECT_EQ(b.node.getNextClient(), &c);
  EXPECT_EQ(c.node.getPrevClient(), &b);
  EXPECT_EQ(a.name, 'A');
}

// Nodes built for a base class, in a list that hands out the derived type.
struct Pending {
  DLinkNode<Pending> node{*this};
};
struct PendingSimple : Pending {
  int id = 0;
};

TEST(DLinkedListNodes, ListOfDerivedElementsOverBaseNodes) {
  PendingSimple p1, p2;
  p1.id = 1;
  p2.id = 2;
  DLinkedList<PendingSimple, Pending> list("pendingIO", 0);
  list.append(p1.node);
  list.append(p2.node);
  EXPECT_EQ(list.getHeadClient()->id, 1);
  EXPECT_EQ(list.getTailClient()->id, 2);
  EXPECT_EQ(list.popClient()->id, 1);
  EXPECT_EQ(list.popClient()->id, 2);
  EXPECT_EQ(list.popClient(), nullptr);
}

}  // namespace
