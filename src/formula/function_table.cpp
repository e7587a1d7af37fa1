/*
 * A constant table of the formula language's built-in functions, with lookups by name, by id and
 * by category number. Each row holds an id, the upper-case name, a short Chinese title, a help
 * text assembled from literals and the section markers below, then a count, a category number and
 * a short list of codes. Rows are grouped under comments naming their category, and the category
 * number in each row matches that comment and the heading at the same index of kCategoryNames. A
 * row of zeros closes the table; both lookups skip it, but FunctionTable hands it out with the
 * rest.
 */
#include "formula/function_table.h"

namespace hx {
namespace {

// Every help text is: one sentence, the usage line (call, then its meaning),
// then optionally the algorithm and the examples.
#define HX_USAGE "\r\n用法:\r\n"
// Adjacent string literals concatenate at compile time, so "求总和。" HX_USAGE "SUM(X,N),..." becomes
// one literal with the usage header between the sentence and the call line. The usage header ends
// in an ASCII colon, while this algorithm header and the example header end in a full-width colon,
// so code that splits a help text at these headers must match the exact bytes.
#define HX_ALGORITHM "\r\n算法：\r\n"
// When both are present, the algorithm part comes before the example part; rows such as SIN end
// after the usage line. The MA row spells all three headers out literally, which yields the same
// bytes. Example numbers follow the stated formulas: DATE=1240315 is (2024-1900)×10000+3×100+15,
// and TIME=93100 is 9×10000+31×100+0.
#define HX_EXAMPLE "\r\n例如：\r\n"

// Row order matters: FunctionTable yields rows in this order and both lookups return the first
// match. The aliases O, H, L, C and V reuse the ids 2 to 6 of OPEN through VOL and come after
// them, so id 2 finds OPEN and never O. In every row the count equals the number of codes in the
// closing list: 0 with {} for OPEN, 3 with {4, 2, 2} for SMA, 5 with five codes for DRAWLINE; keep
// them in step when adding a row. Ids are not sorted (DATE's 291 sits between YEAR's 14 and HOUR's
// 16), which is why lookups scan.
constexpr FunctionTableEntry kRows[] = {
    // 1 行情函数
    {2, "OPEN", "开盘价",
     "取得该周期的开盘价。" HX_USAGE "OPEN,返回该周期的开盘价，可简写为O。" HX_EXAMPLE
     "MA(OPEN,5)表示开盘价的5周期平均值",
     0, 1, {}},
    {3, "HIGH", "最高价",
     "取得该周期的最高价。" HX_USAGE "HIGH,返回该周期的最高价，可简写为H。" HX_EXAMPLE
     "HHV(HIGH,20)表示20周期内的最高价",
     0, 1, {}},
    {4, "LOW", "最低价",
     "取得该周期的最低价。" HX_USAGE "LOW,返回该周期的最低价，可简写为L。" HX_EXAMPLE
     "LLV(LOW,20)表示20周期内的最低价",
     0, 1, {}},
    {5, "CLOSE", "收盘价",
     "取得该周期的收盘价。" HX_USAGE "CLOSE,返回该周期的收盘价，可简写为C。" HX_EXAMPLE
     "CLOSE>REF(CLOSE,1)表示收盘价高于上一周期的收盘价",
     0, 1, {}},
    {6, "VOL", "成交量",
     "取得该周期的成交量。" HX_USAGE "VOL,返回该周期的成交量，可简写为V。" HX_EXAMPLE
     "VOL>MA(VOL,5)表示成交量大于5周期平均量",
     0, 1, {}},
    {2, "O", "开盘价", "取得该周期的开盘价，是OPEN的简写。" HX_USAGE "O,与OPEN相同，返回该周期的开盘价。",
     0, 1, {}},
    {3, "H", "最高价", "取得该周期的最高价，是HIGH的简写。" HX_USAGE "H,与HIGH相同，返回该周期的最高价。",
     0, 1, {}},
    {4, "L", "最低价", "取得该周期的最低价，是LOW的简写。" HX_USAGE "L,与LOW相同，返回该周期的最低价。",
     0, 1, {}},
    {5, "C", "收盘价", "取得该周期的收盘价，是CLOSE的简写。" HX_USAGE "C,与CLOSE相同，返回该周期的收盘价。",
     0, 1, {}},
    {6, "V", "成交量", "取得该周期的成交量，是VOL的简写。" HX_USAGE "V,与VOL相同，返回该周期的成交量。",
     0, 1, {}},
    {7, "AMOUNT", "成交额或持仓量",
     "取得该周期的成交额或持仓量。" HX_USAGE
     "AMOUNT,现货类品种返回该周期的成交额，其他品种(如期货)返回该周期的持仓量。" HX_EXAMPLE
     "AMOUNT>REF(AMOUNT,1)表示期货持仓量较上一周期增加",
     0, 1, {}},
    {241, "BUYVOL", "主动性买单",
     "取得主动性买单的成交量。" HX_USAGE
     "BUYVOL,本笔成交价不低于委卖价时返回本笔成交量，否则返回0，只能用于分笔成交图分析。",
     0, 1, {}},
    {242, "SELLVOL", "主动性卖单",
     "取得主动性卖单的成交量。" HX_USAGE
     "SELLVOL,本笔成交价不高于委买价时返回本笔成交量，否则返回0，只能用于分笔成交图分析。",
     0, 1, {}},
    {243, "ISBUYORDER", "是否主动性买单",
     "判断本笔成交是否为主动性买单。" HX_USAGE
     "ISBUYORDER,本笔成交价不低于委卖价时返回1，否则返回0，只能用于分笔成交图分析。",
     0, 1, {}},
    {244, "BIDPRICE", "委买价",
     "取得委托买入价。" HX_USAGE "BIDPRICE(N),返回当前第N档委买价，N取1至3，只能用于分笔成交图分析。" HX_EXAMPLE
     "BIDPRICE(1)表示第一档委买价",
     1, 1, {2}},
    {245, "BIDVOL", "委买量",
     "取得委托买入量。" HX_USAGE "BIDVOL(N),返回当前第N档委买量，N取1至3，只能用于分笔成交图分析。" HX_EXAMPLE
     "BIDVOL(1)表示第一档委买量",
     1, 1, {2}},
    {246, "ASKPRICE", "委卖价",
     "取得委托卖出价。" HX_USAGE "ASKPRICE(N),返回当前第N档委卖价，N取1至3，只能用于分笔成交图分析。" HX_EXAMPLE
     "ASKPRICE(1)表示第一档委卖价",
     1, 1, {2}},
    {247, "ASKVOL", "委卖量",
     "取得委托卖出量。" HX_USAGE "ASKVOL(N),返回当前第N档委卖量，N取1至3，只能用于分笔成交图分析。" HX_EXAMPLE
     "ASKVOL(1)表示第一档委卖量",
     1, 1, {2}},
    {248, "EXTDATA", "扩展数据",
     "取得扩展数据。" HX_USAGE "EXTDATA(N),返回第N号扩展数据，只能用于日线分析周期。", 1, 1, {2}},

    // 2 时间函数
    {11, "DAY", "日期",
     "取得该周期的日期。" HX_USAGE "DAY,返回该周期是当月的第几日，取值1至31。" HX_EXAMPLE
     "DAY=1表示每月1日",
     0, 2, {}},
    {12, "WEEKDAY", "星期",
     "取得该周期的星期数。" HX_USAGE "WEEKDAY,返回该周期是星期几，取值0至6，0表示星期日。" HX_EXAMPLE
     "WEEKDAY=5表示星期五",
     0, 2, {}},
    {13, "MONTH", "月份",
     "取得该周期的月份。" HX_USAGE "MONTH,返回该周期的月份，取值1至12。" HX_EXAMPLE
     "MONTH=12表示12月",
     0, 2, {}},
    {14, "YEAR", "年份",
     "取得该周期的年份。" HX_USAGE "YEAR,返回该周期的年份。" HX_EXAMPLE "YEAR=2024表示2024年", 0, 2,
     {}},
    {291, "DATE", "年月日",
     "取得该周期的年月日。" HX_USAGE "DATE,返回该周期的日期，取值为(年-1900)×10000+月×100+日。" HX_EXAMPLE
     "DATE=1240315表示2024年3月15日",
     0, 2, {}},
    {16, "HOUR", "小时",
     "取得该周期的小时数。" HX_USAGE "HOUR,返回该周期的小时数，取值0至23，日线及更长的周期返回0。" HX_EXAMPLE
     "HOUR=10表示10点钟的周期",
     0, 2, {}},
    {15, "MINUTE", "分钟",
     "取得该周期的分钟数。" HX_USAGE "MINUTE,返回该周期的分钟数，取值0至59，日线及更长的周期返回0。" HX_EXAMPLE
     "MINUTE=30表示每小时第30分钟的周期",
     0, 2, {}},
    {292, "TIME", "时分秒",
     "取得该周期的时分秒。" HX_USAGE
     "TIME,返回该周期的时间，取值为时×10000+分×100+秒，日线及更长的周期返回0。" HX_EXAMPLE
     "TIME=93100表示9点31分0秒",
     0, 2, {}},

    // 3 引用函数
    {18, "COUNT", "统计总数",
     "统计满足条件的周期数。" HX_USAGE "COUNT(X,N),统计N周期中满足X条件的周期数，N为0时从第一个有效值开始统计。" HX_EXAMPLE
     "COUNT(CLOSE>OPEN,20)表示统计20周期内收阳的周期数",
     2, 3, {6, 6}},
    {19, "SUM", "求和",
     "求总和。" HX_USAGE "SUM(X,N),统计N周期中X的总和，N为0时从第一个有效值开始累加。" HX_EXAMPLE
     "SUM(VOL,0)表示统计从第一个周期开始的总成交量",
     2, 3, {6, 6}},
    {20, "REF", "向前引用",
     "引用若干周期前的数据。" HX_USAGE "REF(X,N),引用N周期前的X值。" HX_EXAMPLE
     "REF(CLOSE,1)表示上一周期的收盘价，在日线上就是昨收",
     2, 3, {6, 6}},
    {218, "BACKSET", "向前赋值",
     "将当前位置到若干周期前的数据设为1。" HX_USAGE "BACKSET(X,N),若X非0，则将当前位置到N周期前的数值设为1。" HX_EXAMPLE
     "BACKSET(CLOSE>OPEN,2)表示若收阳则将该周期及前一周期的数值设为1，否则为0",
     2, 3, {6, 6}},
    {21, "HHV", "最高值",
     "求最高值。" HX_USAGE "HHV(X,N),求N周期内X的最高值，N为0时从第一个有效值开始。" HX_EXAMPLE
     "HHV(HIGH,30)表示求30周期内的最高价",
     2, 3, {6, 6}},
    {22, "LLV", "最低值",
     "求最低值。" HX_USAGE "LLV(X,N),求N周期内X的最低值，N为0时从第一个有效值开始。" HX_EXAMPLE
     "LLV(LOW,0)表示求历史最低价",
     2, 3, {6, 6}},
    {23, "MA", "简单移动平均",
     "求简单移动平均。\r\n用法:\r\nMA(X,N),求X的N日移动平均值。\r\n算法：\r\n(X1+X2+X3+...+Xn)/N\r\n例如：\r\nMA(CLOSE,10)表示求10日均价",
     2, 3, {6, 2}},
    {24, "EMA", "指数平滑移动平均",
     "求指数平滑移动平均。" HX_USAGE "EMA(X,N),求X的N日指数平滑移动平均。" HX_ALGORITHM
     "若Y=EMA(X,N)，则Y=[2×X+(N-1)×Y']/(N+1)，其中Y'表示上一周期的Y值。" HX_EXAMPLE
     "EMA(CLOSE,30)表示求30日指数平滑均价",
     2, 3, {6, 2}},
    {211, "SMA", "移动平均",
     "求移动平均。" HX_USAGE "SMA(X,N,M),求X的N日移动平均，M为权重。" HX_ALGORITHM
     "若Y=SMA(X,N,M)，则Y=[M×X+(N-M)×Y']/N，其中Y'表示上一周期的Y值，N必须大于M。" HX_EXAMPLE
     "SMA(CLOSE,30,1)表示求30日移动平均价",
     3, 3, {4, 2, 2}},
    {217, "DMA", "动态移动平均",
     "求动态移动平均。" HX_USAGE "DMA(X,A),求X的动态移动平均，A为平滑因子，取值0至1。" HX_ALGORITHM
     "若Y=DMA(X,A)，则Y=A×X+(1-A)×Y'，其中Y'表示上一周期的Y值。" HX_EXAMPLE
     "DMA(CLOSE,VOL/HHV(VOL,20))表示以成交量与20周期最大量之比为平滑因子求收盘价的动态移动平均",
     2, 3, {6, 6}},
    {216, "BARSCOUNT", "有效值周期数",
     "求有效值的周期数。" HX_USAGE "BARSCOUNT(X),求X从第一个有效值到当前周期的周期数(含当前周期)。" HX_EXAMPLE
     "BARSCOUNT(CLOSE)表示到当前为止的数据周期数",
     1, 3, {4}},
    {212, "BARSSINCE", "第一个条件成立位置",
     "求第一个条件成立到当前的周期数。" HX_USAGE "BARSSINCE(X),求第一次X不为0到当前的周期数。" HX_EXAMPLE
     "BARSSINCE(HIGH>10)表示价格第一次超过10到当前的周期数",
     1, 3, {4}},
    {213, "BARSLAST", "上一次条件成立位置",
     "求上一次条件成立到当前的周期数。" HX_USAGE "BARSLAST(X),求上一次X不为0到当前的周期数，当前周期X不为0时返回0。" HX_EXAMPLE
     "BARSLAST(CLOSE/REF(CLOSE,1)>=1.05)表示上一次涨幅达到5%到当前的周期数",
     1, 3, {4}},
    {214, "HHVBARS", "上一高点位置",
     "求上一高点到当前的周期数。" HX_USAGE "HHVBARS(X,N),求N周期内X最高值到当前的周期数，N为0时从第一个有效值开始统计。" HX_EXAMPLE
     "HHVBARS(HIGH,0)表示求历史最高价到当前的周期数",
     2, 3, {6, 6}},
    {215, "LLVBARS", "上一低点位置",
     "求上一低点到当前的周期数。" HX_USAGE "LLVBARS(X,N),求N周期内X最低值到当前的周期数，N为0时从第一个有效值开始统计。" HX_EXAMPLE
     "LLVBARS(LOW,20)表示求20周期内最低价到当前的周期数",
     2, 3, {6, 6}},
    {219, "SUMBARS", "累加到指定值周期数",
     "求向前累加到指定值所需的周期数。" HX_USAGE
     "SUMBARS(X,A),将X从当前周期向前累加直到大于等于A，返回当前周期之前参与累加的周期数，当前值已大于等于A时返回0。" HX_EXAMPLE
     "SUMBARS(VOL,10000)表示向前累加成交量直到达到10000所需的周期数",
     2, 3, {6, 6}},
    {220, "FILTER", "信号过滤",
     "过滤连续出现的信号。" HX_USAGE "FILTER(X,N),X满足条件时返回1，并将其后N周期内的数值置为0。" HX_EXAMPLE
     "FILTER(CLOSE>OPEN,5)表示查找阳线，其后5周期内再次出现的阳线不记录在内",
     2, 3, {6, 2}},

    // 4 逻辑函数
    {29, "IF", "条件函数",
     "根据条件求不同的值。" HX_USAGE "IF(X,A,B),若X成立(X不小于0.1)则返回A，否则返回B。" HX_EXAMPLE
     "IF(CLOSE>OPEN,HIGH,LOW)表示该周期收阳则返回最高价，否则返回最低价",
     3, 4, {6, 6, 6}},
    {38, "CROSS", "交叉函数",
     "判断两条线是否交叉。" HX_USAGE "CROSS(A,B),A从下方向上穿过B时返回1，否则返回0。" HX_EXAMPLE
     "CROSS(MA(CLOSE,5),MA(CLOSE,10))表示5日均线上穿10日均线",
     2, 4, {6, 6}},
    {50, "NOT", "求逻辑非",
     "求逻辑非。" HX_USAGE "NOT(X),X为0时返回1，否则返回0。" HX_EXAMPLE "NOT(ISUP)表示该周期平盘或收阴",
     1, 4, {6}},
    {26, "ISUP", "当日上涨",
     "判断该周期是否收阳。" HX_USAGE "ISUP,收盘价大于开盘价时返回1，否则返回0。", 0, 4, {}},
    {27, "ISEQUAL", "当日平盘",
     "判断该周期是否平盘。" HX_USAGE "ISEQUAL,收盘价等于开盘价时返回1，否则返回0。", 0, 4, {}},
    {28, "ISDOWN", "当日下跌",
     "判断该周期是否收阴。" HX_USAGE "ISDOWN,收盘价小于开盘价时返回1，否则返回0。", 0, 4, {}},

    // 5 算术函数
    {47, "REVERSE", "求相反数",
     "求相反数。" HX_USAGE "REVERSE(X),返回-X。" HX_EXAMPLE "REVERSE(CLOSE)返回-CLOSE", 1, 5, {6}},
    {35, "MOD", "求模运算",
     "求模运算。" HX_USAGE "MOD(A,B),返回A对B取整后求模的余数。" HX_EXAMPLE "MOD(26,10)返回6", 2, 5,
     {6, 6}},
    {36, "MAX", "最大值",
     "求最大值。" HX_USAGE "MAX(A,B),返回A和B中的较大值。" HX_EXAMPLE
     "MAX(CLOSE-OPEN,0)表示收盘价大于开盘价时返回其差值，否则返回0",
     2, 5, {6, 6}},
    {37, "MIN", "最小值",
     "求最小值。" HX_USAGE "MIN(A,B),返回A和B中的较小值。" HX_EXAMPLE
     "MIN(CLOSE,OPEN)返回开盘价和收盘价中的较小值",
     2, 5, {6, 6}},
    {48, "ABS", "绝对值",
     "求绝对值。" HX_USAGE "ABS(X),返回X的绝对值。" HX_EXAMPLE "ABS(-34)返回34", 1, 5, {6}},
    {49, "SGN", "符号值",
     "求符号值。" HX_USAGE "SGN(X),X大于0、等于0、小于0时分别返回1、0、-1。", 1, 5, {6}},
    {311, "LONGCROSS", "维持-交叉函数",
     "判断两条线维持一定周期后是否交叉。" HX_USAGE
     "LONGCROSS(A,B,N),A在N周期内都小于B且本周期从下方向上穿过B时返回1，否则返回0。" HX_EXAMPLE
     "LONGCROSS(MA(CLOSE,5),MA(CLOSE,10),5)表示5日均线维持5周期在10日均线之下后上穿10日均线",
     3, 5, {6, 6, 6}},
    {312, "BETWEEN", "介于",
     "判断一个数是否介于另外两个数之间。" HX_USAGE "BETWEEN(A,B,C),A处于B和C之间(不含B和C)时返回1，否则返回0。" HX_EXAMPLE
     "BETWEEN(CLOSE,MA(CLOSE,10),MA(CLOSE,5))表示收盘价介于5日均线与10日均线之间",
     3, 5, {6, 6, 6}},
    {313, "RANGE", "范围",
     "判断一个数是否处于某个范围之内。" HX_USAGE "RANGE(A,B,C),A大于B同时小于C时返回1，否则返回0。" HX_EXAMPLE
     "RANGE(CLOSE,MA(CLOSE,20),MA(CLOSE,10))表示收盘价大于20日均线并且小于10日均线",
     3, 5, {6, 6, 6}},
    {314, "CEILING", "向上舍入",
     "向数值增大的方向舍入。" HX_USAGE "CEILING(X),返回沿X数值增大方向最接近的整数。" HX_EXAMPLE
     "CEILING(12.3)求得13，CEILING(-3.5)求得-3",
     1, 5, {6}},
    {315, "FLOOR", "向下舍入",
     "向数值减小的方向舍入。" HX_USAGE "FLOOR(X),返回沿X数值减小方向最接近的整数。" HX_EXAMPLE
     "FLOOR(12.3)求得12，FLOOR(-3.5)求得-4",
     1, 5, {6}},
    {316, "INTPART", "取整",
     "取整数部分。" HX_USAGE "INTPART(X),返回沿X绝对值减小方向最接近的整数。" HX_EXAMPLE
     "INTPART(12.3)求得12，INTPART(-3.5)求得-3",
     1, 5, {6}},

    // 6 数学函数
    {231, "SIN", "正弦值",
     "求正弦值。" HX_USAGE "SIN(X),返回X的正弦值，X以弧度为单位。", 1, 6, {6}},
    {232, "COS", "余弦值",
     "求余弦值。" HX_USAGE "COS(X),返回X的余弦值，X以弧度为单位。", 1, 6, {6}},
    {233, "TAN", "正切值",
     "求正切值。" HX_USAGE "TAN(X),返回X的正切值，X以弧度为单位。", 1, 6, {6}},
    {234, "ASIN", "反正弦值",
     "求反正弦值。" HX_USAGE "ASIN(X),返回X的反正弦值，X取值-1至1，结果以弧度为单位。", 1, 6, {6}},
    {235, "ACOS", "反余弦值",
     "求反余弦值。" HX_USAGE "ACOS(X),返回X的反余弦值，X取值-1至1，结果以弧度为单位。", 1, 6, {6}},
    {236, "ATAN", "反正切值",
     "求反正切值。" HX_USAGE "ATAN(X),返回X的反正切值，结果以弧度为单位。", 1, 6, {6}},
    {52, "LOG", "10为底的对数",
     "求以10为底的对数。" HX_USAGE "LOG(X),返回X的以10为底的对数值。" HX_EXAMPLE "LOG(100)等于2", 1, 6,
     {6}},
    {53, "LN", "自然对数",
     "求自然对数。" HX_USAGE "LN(X),返回X的以e为底的对数值。" HX_EXAMPLE "LN(CLOSE)求收盘价的自然对数", 1,
     6, {6}},
    {54, "POW", "乘幂",
     "求乘幂。" HX_USAGE "POW(A,B),返回A的B次幂，B为常数时取整数次幂。" HX_EXAMPLE
     "POW(CLOSE,3)求得收盘价的3次方",
     2, 6, {6, 6}},
    {55, "EXP", "指数",
     "求以e为底的指数。" HX_USAGE "EXP(X),返回e的X次幂。" HX_EXAMPLE "EXP(1)等于e", 1, 6, {6}},
    {56, "SQRT", "开平方",
     "求开平方。" HX_USAGE "SQRT(X),返回X的平方根。" HX_EXAMPLE "SQRT(CLOSE)求收盘价的平方根", 1, 6,
     {6}},

    // 7 统计函数
    {58, "STD", "估算标准差",
     "求估算标准差。" HX_USAGE "STD(X,N),求X的N日估算标准差。" HX_ALGORITHM
     "SQRT(|N×S2-S1×S1|/(N×(N-1)))，S1为N日X之和，S2为N日X的平方和。" HX_EXAMPLE
     "STD(CLOSE,20)表示收盘价的20日估算标准差",
     2, 7, {6, 2}},
    {59, "STDP", "总体标准差",
     "求总体标准差。" HX_USAGE "STDP(X,N),求X的N日总体标准差。" HX_ALGORITHM
     "SQRT(|N×S2-S1×S1|/(N×N))，S1为N日X之和，S2为N日X的平方和。" HX_EXAMPLE
     "STDP(CLOSE,20)表示收盘价的20日总体标准差",
     2, 7, {6, 2}},
    {60, "VAR", "估算样本方差",
     "求估算样本方差。" HX_USAGE "VAR(X,N),求X的N日估算样本方差。" HX_ALGORITHM
     "(N×S2-S1×S1)/(N×(N-1))，S1为N日X之和，S2为N日X的平方和。" HX_EXAMPLE
     "VAR(CLOSE,20)表示收盘价的20日估算样本方差",
     2, 7, {6, 2}},
    {61, "VARP", "总体样本方差",
     "求总体样本方差。" HX_USAGE "VARP(X,N),求X的N日总体样本方差。" HX_ALGORITHM
     "(N×S2-S1×S1)/(N×N)，S1为N日X之和，S2为N日X的平方和。" HX_EXAMPLE
     "VARP(CLOSE,20)表示收盘价的20日总体样本方差",
     2, 7, {6, 2}},
    {62, "AVEDEV", "平均绝对偏差",
     "求平均绝对偏差。" HX_USAGE "AVEDEV(X,N),返回X在N周期内各值与其平均值之差的绝对值的平均。" HX_EXAMPLE
     "AVEDEV(CLOSE,14)表示收盘价的14日平均绝对偏差",
     2, 7, {6, 2}},
    {63, "DEVSQ", "数据偏差平方和",
     "求数据偏差平方和。" HX_USAGE "DEVSQ(X,N),返回X在N周期内各值与其平均值之差的平方和。" HX_EXAMPLE
     "DEVSQ(CLOSE,10)表示收盘价的10日数据偏差平方和",
     2, 7, {6, 2}},
    {271, "FORCAST", "线性回归预测值",
     "求线性回归预测值。" HX_USAGE "FORCAST(X,N),返回X在N周期内的线性回归直线在当前周期的值。" HX_EXAMPLE
     "FORCAST(CLOSE,10)表示以10周期线性回归预测本周期收盘价",
     2, 7, {6, 2}},
    {272, "SLOPE", "线性回归斜率",
     "求线性回归斜率。" HX_USAGE "SLOPE(X,N),返回X在N周期内的线性回归直线的斜率。" HX_EXAMPLE
     "SLOPE(CLOSE,10)表示求10周期收盘价线性回归线的斜率",
     2, 7, {6, 2}},

    // 8 指标函数
    {75, "ZIG", "之字转向",
     "求之字转向。" HX_USAGE
     "ZIG(K,N),价格变化量超过N%时转向，K为0至3时分别表示开盘价、最高价、最低价、收盘价，K也可以是数据序列。" HX_EXAMPLE
     "ZIG(3,5)表示收盘价的5%之字转向",
     2, 8, {6, 2}},
    {76, "PEAK", "前M个波峰值",
     "求之字转向的前M个波峰值。" HX_USAGE "PEAK(K,N,M),返回之字转向ZIG(K,N)的前M个波峰的数值，M必须大于等于1。" HX_EXAMPLE
     "PEAK(1,5,1)表示最高价5%之字转向的上一个波峰的数值",
     3, 8, {6, 2, 2}},
    {77, "PEAKBARS", "前M个波峰位置",
     "求之字转向的前M个波峰到当前的周期数。" HX_USAGE
     "PEAKBARS(K,N,M),返回之字转向ZIG(K,N)的前M个波峰到当前的周期数，M必须大于等于1。" HX_EXAMPLE
     "PEAKBARS(0,5,1)表示开盘价5%之字转向的上一个波峰到当前的周期数",
     3, 8, {6, 2, 2}},
    {78, "TROUGH", "前M个波谷值",
     "求之字转向的前M个波谷值。" HX_USAGE "TROUGH(K,N,M),返回之字转向ZIG(K,N)的前M个波谷的数值，M必须大于等于1。" HX_EXAMPLE
     "TROUGH(2,5,2)表示最低价5%之字转向的前2个波谷的数值",
     3, 8, {6, 2, 2}},
    {79, "TROUGHBARS", "前M个波谷位置",
     "求之字转向的前M个波谷到当前的周期数。" HX_USAGE
     "TROUGHBARS(K,N,M),返回之字转向ZIG(K,N)的前M个波谷到当前的周期数，M必须大于等于1。" HX_EXAMPLE
     "TROUGHBARS(2,5,2)表示最低价5%之字转向的前2个波谷到当前的周期数",
     3, 8, {6, 2, 2}},
    {73, "SAR", "抛物转向",
     "求抛物转向。" HX_USAGE "SAR(N,S,M),返回抛物转向值，N为计算周期，S为步长，M为极限值，S和M以百分数计。" HX_EXAMPLE
     "SAR(10,2,20)表示计算10日抛物转向，步长为2%，极限值为20%",
     3, 8, {6, 6, 6}},
    {74, "SARTURN", "抛物转向点",
     "求抛物转向点。" HX_USAGE
     "SARTURN(N,S,M),向上转向时返回1，向下转向时返回-1，否则返回0，N为计算周期，S为步长，M为极限值。" HX_EXAMPLE
     "SARTURN(10,2,20)表示计算10日抛物转向点，步长为2%，极限值为20%",
     3, 8, {6, 6, 6}},
    {80, "COST", "成本分布",
     "求成本分布情况。" HX_USAGE
     "COST(X),返回X%获利盘的价格，即有X%的持仓成本在该价格以下，只能用于日线分析周期。" HX_EXAMPLE
     "COST(10)表示10%获利盘的价格",
     1, 8, {6}},
    {81, "WINNER", "获利盘比例",
     "求获利盘比例。" HX_USAGE "WINNER(X),返回以X价格卖出时的获利盘比例，即持仓成本低于X的部分所占的比例，只能用于日线分析周期。" HX_EXAMPLE
     "WINNER(CLOSE)表示以收盘价卖出的获利盘比例，返回0.1表示10%获利盘",
     1, 8, {6}},

    // 12 绘图函数
    {331, "DRAWICON", "画图标",
     "在图形上绘制小图标。" HX_USAGE "DRAWICON(COND,PRICE,TYPE),当COND条件满足时，在PRICE位置画TYPE号图标。" HX_EXAMPLE
     "DRAWICON(CLOSE>OPEN,LOW,1)表示收阳时在最低价位置画1号图标",
     3, 12, {6, 6, 2}},
    {332, "DRAWLINE", "画直线",
     "在图形上绘制直线段。" HX_USAGE
     "DRAWLINE(COND1,PRICE1,COND2,PRICE2,EXPAND),当COND1条件满足时在PRICE1位置画直线起点，"
     "其后COND2条件满足时在PRICE2位置画直线终点，EXPAND不为0时直线向右延长。" HX_EXAMPLE
     "DRAWLINE(HIGH>=HHV(HIGH,20),HIGH,LOW<=LLV(LOW,20),LOW,1)表示在创20周期新高与创20周期新低之间画直线并向右延长",
     5, 12, {6, 6, 4, 6, 2}},
    {333, "POLYLINE", "画折线",
     "在图形上绘制折线段。" HX_USAGE "POLYLINE(COND,PRICE),将COND条件满足的各周期的PRICE位置依次连成折线。" HX_EXAMPLE
     "POLYLINE(HIGH>=HHV(HIGH,20),HIGH)表示将创20周期新高的各点连成折线",
     2, 12, {6, 6}},
    {334, "STICKLINE", "画柱线",
     "在图形上绘制柱线。" HX_USAGE
     "STICKLINE(COND,PRICE1,PRICE2,WIDTH,EMPTY),当COND条件满足时在PRICE1和PRICE2之间画柱线，"
     "WIDTH为宽度(10为满间距)，EMPTY不为0时画空心柱。" HX_EXAMPLE
     "STICKLINE(CLOSE>OPEN,CLOSE,OPEN,8,1)表示画宽度为8的空心阳线实体",
     5, 12, {6, 6, 6, 6, 2}},
    {335, "DRAWTEXT", "显示文字",
     "在图形上显示文字。" HX_USAGE "DRAWTEXT(COND,PRICE,TEXT),当COND条件满足时，在PRICE位置书写文字TEXT。" HX_EXAMPLE
     "DRAWTEXT(CLOSE/OPEN>1.05,LOW,'大阳线')表示涨幅大于5%时在最低价位置显示'大阳线'字样",
     3, 12, {6, 6, 8}},
    {53121, "DRAWNUMBER", "显示数字",
     "在图形上显示数字。" HX_USAGE
     "DRAWNUMBER(COND,PRICE,NUMBER,PRECISION),当COND条件满足时，在PRICE位置书写数字NUMBER，PRECISION为小数位数。" HX_EXAMPLE
     "DRAWNUMBER(CLOSE/OPEN>1.05,LOW,CLOSE,2)表示涨幅大于5%时在最低价位置显示收盘价，保留2位小数",
     4, 12, {6, 6, 6, 2}},

    // The insert dialog stops at this row.
    {0, {}, {}, {}, 0, 0, {}},
};

#undef HX_USAGE
#undef HX_ALGORITHM
#undef HX_EXAMPLE

// Headings indexed by category number. Index 0, "所有函数", is the heading for all functions, and only
// the zero row carries category 0; the function rows use 1 to 8 and 12, so headings 9, 10, 11 and
// 13 name categories without a row here. The section comments in kRows use the same numbers, e.g.
// "// 12 绘图函数" and index 12.
constexpr std::string_view kCategoryNames[kFunctionCategoryCount] = {
    "所有函数", "行情函数", "时间函数", "引用函数", "逻辑函数", "算术函数", "数学函数",
    "统计函数", "指标函数", "大盘函数", "动态行情", "财务指标", "绘图函数", "其他函数",
};

}  // namespace

// The span covers the whole array, the closing zero row included, so a caller walking it must stop
// at or skip id 0, as the insert dialog does. The array has static storage, so the span stays
// valid for the life of the program.
std::span<const FunctionTableEntry> FunctionTable() { return kRows; }

// The comparison is exact and byte-wise, so the caller upper-cases first: "ma" finds nothing while
// "MA" finds id 23. Aliases have rows of their own, so "C" returns the C row, which shares id 5
// with CLOSE but carries its own help text.
const FunctionTableEntry* FindFunction(std::string_view upperCaseName) {
  // The zero row's empty name must never answer an empty identifier.
  for (const FunctionTableEntry& row : kRows)
    if (row.id != 0 && row.name == upperCaseName) return &row;
  // Null for any name without a row, the empty name included.
  return nullptr;
}

// Id 0 belongs only to the closing row, so it is refused here; without this test the scan would
// return that empty row.
const FunctionTableEntry* FindFunctionById(int32_t id) {
  if (id == 0) return nullptr;
  // The first row in table order with the id wins: 2 gives OPEN, 5 gives CLOSE, 53121 gives
  // DRAWNUMBER, the last function row.
  for (const FunctionTableEntry& row : kRows)
    if (row.id == id) return &row;
  // Null for ids no row uses, such as 1 or 17.
  return nullptr;
}

// Maps a row's category number to its heading, for example 3 to "引用函数", the category of REF, MA
// and EMA.
std::string_view FunctionCategoryName(int32_t category) {
  // The bounds test comes first because indexing kCategoryNames with a negative number, or one at
  // or past kFunctionCategoryCount, would read outside the array; such a number yields an empty
  // view instead.
  if (category < 0 || category >= kFunctionCategoryCount) return {};
  // For example 12 yields "绘图函数", the heading of DRAWICON through DRAWNUMBER.
  return kCategoryNames[category];
}

}  // namespace hx
